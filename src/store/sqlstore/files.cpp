/*
 * Inserts, reads and removes the metadata rows of `file_cache`. The statements are built once from
 * the table mapping in files.hpp, and the same mapping supplies the bound values and the columns
 * read back. Callers hold the repository through the store interface that the factory at the end
 * returns, and it shares ownership of the pool.
 */
#include <chrono>

#include "store/file_cache_store.hpp"
#include "store/sqlstore/files.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_files {

const std::string kInsertFile = kFileCacheTable.insert();
const std::string kSelectFileById = kFileCacheTable.select() + " WHERE id = ?";
constexpr std::string_view kDeleteFileById = "DELETE FROM file_cache WHERE id = ?";

class fileCacheRepository final : public store::FileCacheStore {
 public:
  explicit fileCacheRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<std::string> SaveFileMetadata(std::string_view owner, std::string_view path, std::string_view name,
                                              std::int64_t size, std::string_view fileType,
                                              std::string_view displayName) override {
    domain::File file;
    file.ID = utils::NewID();
    file.Owner = owner;
    file.Path = path;
    file.Name = name;
    file.DisplayName = displayName;
    file.Size = size;
    file.Type = fileType;
    // One clock reading in whole seconds since the Unix epoch fills both fields, so a new row
    // starts with equal stamps.
    file.CreatedAt = file.UpdatedAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto r = Db->exec(kInsertFile, kFileCacheTable.values(file));
    if (!r) return std::unexpected(r.error());
    // The id was generated above, so it is handed out only once the insert has succeeded.
    return std::move(file.ID);
  }

  store::Result<domain::File> GetFileByID(std::string_view id) override {
    return Db->single(kFileCacheTable.columns(), kSelectFileById, id);
  }

  store::Result<void> DeleteFileFromDatabase(std::string_view id) override {
    // Removes the row itself instead of marking it. The number of rows hit is not looked at here.
    auto r = Db->exec(kDeleteFileById, id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_files

std::shared_ptr<store::FileCacheStore> NewFileCacheRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_files::fileCacheRepository>(std::move(db));
}

}  // namespace vd::sqlstore
