#pragma once

// The file_cache repository, made over the shared pool.

#include <memory>

#include "platform/mysql/pool.hpp"
#include "store/file_cache_store.hpp"
#include "store/store.hpp"

namespace vd::sqlstore {

std::shared_ptr<store::FileCacheStore> NewFileCacheRepository(std::shared_ptr<mysql::Pool> db);

}  // namespace vd::sqlstore
