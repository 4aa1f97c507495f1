#pragma once

// Loading, completing and saving config/config.json, and reading the
// optional storage-node list config/storage.json.
//
// Sharing the configuration between request threads: the store holds the
// record behind a shared pointer to const. Readers call Get() and keep the
// snapshot for as long as they need a consistent view; it never changes under
// them. Writers never touch a snapshot: UpdateConfig makes the new record
// complete, publishes it as the new snapshot and then writes the file. Writers
// are serialised, so the file always ends up holding the last published
// record. Settings operations that change a part of the record use the
// overload taking a change function, which applies the change to a copy of
// the newest record under the writers' lock, so two concurrent changes of
// different groups both survive.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/config.hpp"

namespace vd::config {

class ConfigStore {
 public:
  // A store for the file at `file`, holding `initial` completed with its
  // defaults. Nothing is read or written.
  ConfigStore(std::filesystem::path file, domain::ServerConfig initial);

  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // The current configuration; safe to call from any thread.
  std::shared_ptr<const domain::ServerConfig> Get() const;

  // Completes `next` with its defaults, makes it the current configuration
  // and writes it over the file. A failure to encode or write is logged and
  // returned; the new configuration stays current either way.
  std::expected<void, std::string> UpdateConfig(domain::ServerConfig next);

  // As above, for a change made to a copy of the current configuration.
  std::expected<void, std::string> UpdateConfig(const std::function<void(domain::ServerConfig&)>& change);

  const std::filesystem::path& path() const { return file_; }

  // Kept for the application object; nothing fills it (the storage nodes are
  // read with LoadStorageNodes).
  std::vector<domain::StorageNode> Storage;

 private:
  std::expected<void, std::string> publishAndWrite(domain::ServerConfig next);

  std::filesystem::path file_;
  mutable std::mutex read_mu_;  // guards the pointer only, never held while writing
  std::shared_ptr<const domain::ServerConfig> current_;
  std::mutex write_mu_;  // serialises writers
};

// Loads <base>/config/config.json (an empty base means the working
// directory): creates it (mode 600, and its folder) when missing, decodes it,
// completes it with the defaults and writes it back (indented by four
// spaces, no trailing newline). A failed write-back is only logged. Errors:
// the file cannot be created or read, or it does not decode (bad syntax or a
// value of the wrong kind); such a file is left untouched.
std::expected<std::unique_ptr<ConfigStore>, std::string> LoadConfig(const std::filesystem::path& base);

// LoadConfig for the working directory; on an error, reports it on standard
// error and stops the process with exit status 1.
std::unique_ptr<ConfigStore> NewConfig();

// The encoded form of a configuration as the file holds it; nullopt when it
// cannot be encoded.
std::optional<std::string> EncodeConfig(const domain::ServerConfig& cfg);

// Reads <base>/config/storage.json, a JSON array of storage nodes, in file
// order. A missing, unreadable or undecodable file gives an empty list and is
// not reported. Entries sharing an ID are all returned; a caller that files
// them by ID in this order keeps the later one.
std::vector<domain::StorageNode> LoadStorageNodes(const std::filesystem::path& base = {});

}  // namespace vd::config
