#pragma once

// Multipart form bodies for requests that upload a file.

#include <map>
#include <string>

namespace vd::testing {

struct FormBody {
  std::map<std::string, std::string> fields;
  std::string filename;  // no file part when empty
  std::string content;
};

// The body of the form with this boundary; the file goes in the part "file".
inline std::string multipartBody(const FormBody& form, const std::string& boundary) {
  std::string body;
  for (const auto& [name, value] : form.fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!form.filename.empty()) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + form.filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + form.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace vd::testing
