#pragma once

// The file_cache repository, made over the shared pool.

#include <memory>

#include "domain/files.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/mysql/table.hpp"
#include "store/file_cache_store.hpp"
#include "store/store.hpp"

namespace vd::sqlstore {

// The rows of `file_cache` (read here and beside the papers of sources).
inline constexpr auto kFileCacheTable =
    mysql::Table<domain::File>::of("file_cache").rename(&domain::File::Path, "path");

std::shared_ptr<store::FileCacheStore> NewFileCacheRepository(std::shared_ptr<mysql::Pool> db);

}  // namespace vd::sqlstore
