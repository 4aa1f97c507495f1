#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/files.hpp"
#include "store/result.hpp"

namespace vd::store {

// The metadata rows of uploaded documents (`file_cache`). Rows are inserted
// and deleted, never changed.
class FileCacheStore {
 public:
  virtual ~FileCacheStore() = default;

  // Inserts a row under a new id, created and updated now; returns the id.
  virtual Result<std::string> SaveFileMetadata(std::string_view owner, std::string_view path, std::string_view name,
                                               std::int64_t size, std::string_view fileType,
                                               std::string_view displayName) = 0;
  // The row with this id, whatever its deleted_at; a missing row is the no-rows error.
  virtual Result<domain::File> GetFileByID(std::string_view id) = 0;
  // Deletes the row; an unknown id is no error.
  virtual Result<void> DeleteFileFromDatabase(std::string_view id) = 0;
};

}  // namespace vd::store
