#pragma once

// Reading "multipart/form-data" request bodies (RFC 7578): plain values and
// uploaded files, with limits on what a form may hold.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/request.hpp"

namespace vd::http {

struct FormFile {
  std::string filename;      // as the client sent it
  std::string content_type;  // the part's Content-Type, "" when absent
  std::string data;
};

struct MultipartLimits {
  // Bytes of all plain values together.
  std::size_t max_value_bytes = 11u << 20;
  // Bytes of one uploaded file.
  std::size_t max_file_bytes = 10u << 20;
  // Parts of one form.
  std::size_t max_parts = 1000;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // in form order
  std::vector<std::pair<std::string, FormFile>> files;      // in form order

  // The first plain value of the field.
  std::optional<std::string_view> value(std::string_view name) const;
  // The first file of the field, or nullptr.
  const FormFile* file(std::string_view name) const;
};

// The boundary of a "multipart/form-data" content type, or nullopt when the
// type is another one or the boundary is missing or malformed.
std::optional<std::string> multipartBoundary(std::string_view content_type);

// Parses the request's body as a multipart form. A request of another
// content type, a malformed body, and a form beyond the limits are errors.
// A part with a non-empty file name is a file; other parts are values; parts
// without a field name are skipped.
std::expected<MultipartForm, std::string> parseMultipartForm(const Request& r, const MultipartLimits& limits = {});

}  // namespace vd::http
