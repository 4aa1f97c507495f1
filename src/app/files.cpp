#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/hub.hpp"
#include "config/config.hpp"
#include "store/sqlstore/files.hpp"

namespace vd::app {

std::expected<void, std::string> App::LoadFileStorageObjects(const std::filesystem::path& base) {
  for (const auto& node : config::LoadStorageNodes(base)) {
    filestore::FileBackendSettings s;
    s.DriverName = node.Type;
    s.Directory = node.Directory;
    s.S3AccessKeyId = node.AccessKeyID;
    s.S3SecretAccessKey = node.SecretAccessKey;
    s.S3Bucket = node.Bucket;
    s.S3Endpoint = node.Endpoint;
    s.S3SSL = node.SSL;
    auto backend = filestore::NewFileBackend(s);
    if (!backend) return std::unexpected(backend.error());
    FileStorageObjects[node.ID] = std::move(*backend);
  }
  return {};
}

void App::InitFiles() {
  NotificationHub = newHub();
  if (auto nodes = LoadFileStorageObjects(); !nodes) {
    Logger.Error("%s", nodes.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  Projects = projects::NewProjects(&Store);
  FileCache = sqlstore::NewFileCacheRepository(Store.db);
}

std::expected<void, std::string> App::RefreshSharedFederationName() {
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error().message);
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(token.error().message);
  if (!*token) return std::unexpected("no federation identity");
  if (auto touched = Store.Destinations->TouchFederationDestinationsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  if (auto touched = Store.Sources->TouchFederationLogyardsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  return {};
}

}  // namespace vd::app
