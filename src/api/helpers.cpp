#include "api/helpers.hpp"

#include <charconv>
#include <string>

#include "app/app.hpp"

namespace vd::api {

bool permitted(app::App& a, http::ResponseWriter& w, const http::Request& r,
               const domain::SystemPermission& permission) {
  if (auto ok = a.SessionHasPermission(r, permission); !ok) {
    writeError(w, ok.error());
    return false;
  }
  return true;
}

const domain::SystemPermission& permissionBySource(std::string_view source, std::span<const SourcePermission> table,
                                                   const domain::SystemPermission& fallback) {
  for (const SourcePermission& row : table)
    if (row.source == source) return *row.permission;
  return fallback;
}

bool permittedBySource(app::App& a, http::ResponseWriter& w, const http::Request& r, std::string_view handler,
                       std::span<const SourcePermission> table, const domain::SystemPermission& fallback) {
  const std::string_view source = r.query("source");
  if (!permitted(a, w, r, permissionBySource(source, table, fallback))) return false;
  vdlog::plain::Println("FROM WHERE FUNC " + std::string(handler) + " WAS TRIGGERED?:", source);
  return true;
}

std::optional<http::MultipartForm> uploadForm(http::ResponseWriter& w, const http::Request& r) {
  constexpr std::size_t kFormFileLimit = 11u << 20;
  http::MultipartLimits limits;
  limits.max_file_bytes = kFormFileLimit;
  auto parsed = http::parseMultipartForm(r, limits);
  if (!parsed) {
    vdlog::plain::Println(parsed.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::int64_t formInt(const http::MultipartForm& f, std::string_view name) {
  std::string_view text = f.value(name).value_or("");
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

}  // namespace vd::api
