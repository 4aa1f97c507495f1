/*
 * Reads the optional settings for outside services from JSON. Each failure falls back to a
 * default-constructed record, so callers get a usable value and no error.
 */
#include "config/services.hpp"

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::config {

domain::ServicesConfig LoadServices(const std::filesystem::path& base) {
  const std::filesystem::path file = base / "config" / "services.json";
  std::error_code ec;
  // A failed lookup also reads as absent, without a message.
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Catches a failed open. An empty file marks text as failed, not in, so it goes on to the
  // decoder.
  if (!in) {
    vdlog::plain::Printf("could not read %s; no outside services are configured", file.string());
    return {};
  }
  domain::ServicesConfig services;
  if (auto decoded = json::decode(text.str(), services); !decoded) {
    vdlog::plain::Printf("could not decode %s: %v; no outside services are configured", file.string(), decoded.error());
    return {};
  }
  // Strips all trailing slashes: "a/b//" becomes "a/b".
  for (std::string* base : {&services.KpdcSettings.BaseURL, &services.HereSettings.RoutingBaseURL,
                            &services.HereSettings.TileBaseURL, &services.OpenRouteServiceSettings.BaseURL}) {
    while (!base->empty() && base->back() == '/') base->pop_back();
  }
  return services;
}

}  // namespace vd::config
