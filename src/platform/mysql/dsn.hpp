#pragma once

// Data-source names of the form
//   [user[:password]@][net[(address)]]/dbname[?param1=value1&...&paramN=valueN]
// e.g. "app:secret@tcp(127.0.0.1:3306)/fendo3?multiStatements=true".

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mysql/error.hpp"

namespace vd::mysql {

struct DataSource {
  std::string user;
  std::string password;
  std::string net = "tcp";  // "tcp" or "unix"
  std::string address;      // "host:port" for tcp, a socket path for unix
  std::string host;         // tcp only
  unsigned port = 3306;     // tcp only
  std::string database;     // may be empty: no current database
  bool multi_statements = false;
  // Time-outs given as parameters (0 = not given); duration texts: "10s", "500ms", "1m30s".
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  // Every parameter as written (decoded), including the ones above.
  std::vector<std::pair<std::string, std::string>> params;
};

// Parses the text; errors carry the driver's texts ("invalid DSN: ...").
Result<DataSource> ParseDataSource(std::string_view text);

// The text with its password part left out ("user@tcp(host:port)/db"), for
// log lines. Works on text that does not parse as well.
std::string RedactDataSource(std::string_view text);

// Appends one "key=value" parameter: after "?" when the text has no parameter
// part yet, else after "&".
std::string AppendDataSourceParam(std::string_view text, std::string_view param);

}  // namespace vd::mysql
