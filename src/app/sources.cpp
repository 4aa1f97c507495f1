// Forest sources, their certificate links, the naming of their logyards, and
// the seasons and types of sources.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/accounts.hpp"
#include "app/app.hpp"
#include "app/results.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_sources {

constexpr std::string_view kFailedToCreateSource = "Failed to create source";
constexpr std::string_view kFailedToAddLogger = "Failed to add new logger company";
constexpr std::string_view kFailedToCreateSourceCertificate = "Failed to create source certificate";
constexpr std::string_view kFailedToRetrieveSource = "Failed to retrieve source";
constexpr std::string_view kFailedToSwitchSharing = "Failed to update the shared data of the source";
constexpr std::string_view kFederationCertificates = "federation";

AppError storeError(const store::Error& e) { return AppError{e.message, 400}; }

}  // namespace detail_sources

namespace ds = detail_sources;

std::expected<domain::Federation, AppError> App::SourceStamp(bool shared) {
  if (!shared) return domain::Federation{};
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  return HomeFederation(*company);
}

namespace detail_sources {

// This server's federation id for a write under `stamp`: the stamp's own,
// else the id of the live token (empty when there is none).
std::expected<std::string, AppError> ownFederationID(store::Store& st, const domain::Federation& stamp) {
  if (!stamp.ID.empty()) return stamp.ID;
  auto token = st.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  return *token ? (*token)->ID : std::string();
}

}  // namespace detail_sources

std::expected<std::string, AppError> App::OwnFederationID(const domain::Federation& stamp) {
  return ds::ownFederationID(Store, stamp);
}

// ---- Sources -----------------------------------------------------------------------------

std::expected<domain::Source, AppError> App::CreateSource(const domain::SourceRequest& request) {
  auto stamp = SourceStamp(request.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto created = Store.Sources->CreateSource(request, *stamp);
  if (!created) return std::unexpected(Logged400(created.error().message, ds::kFailedToCreateSource));
  if (auto linked = Store.Sources->AddLogger(created->ID, request.Logger); !linked) {
    return std::unexpected(Logged400(linked.error().message, ds::kFailedToAddLogger));
  }
  for (const std::string& cert : request.Certificates.value_or(std::vector<std::string>{})) {
    if (auto linked = Store.Sources->CreateSourceCertificate(created->ID, cert); !linked) {
      return std::unexpected(Logged400(linked.error().message, ds::kFailedToCreateSourceCertificate));
    }
  }
  return std::move(*created);
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> App::SourcesOfUser(
    std::vector<domain::Source>&& sources, const domain::User& user) {
  using List = std::optional<std::vector<domain::Source>>;
  if (user.Role == kSystemAdminRole) return List(std::move(sources));
  auto links = Store.Departments->GetUserDepartments(user.ID);
  if (!links) return std::unexpected(Logged400(links.error().message));
  if (links->empty()) return List(std::move(sources));
  std::set<std::string, std::less<>> departments;
  for (const auto& l : *links) departments.insert(l.DepartmentID);
  List out;
  for (auto& s : sources) {
    if (!departments.contains(s.Department)) continue;
    if (!out) out.emplace();
    out->push_back(std::move(s));
  }
  return out;
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> App::GetSources(const domain::User& user) {
  auto sources = Store.Sources->GetSources();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return SourcesOfUser(std::move(*sources), user);
}

std::expected<domain::Source, AppError> App::GetSource(std::string_view id) {
  auto source = Store.Sources->GetSourceByID(id);
  if (!source) return std::unexpected(Logged400(source.error().message, ds::kFailedToRetrieveSource));
  return std::move(*source);
}

std::expected<domain::Source, AppError> App::UpdateSource(const domain::Source& source) {
  auto stamp = SourceStamp(source.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto stored = GetSource(source.ID);
  if (!stored) return std::unexpected(stored.error());
  // A partner's source (or a copy without its own row) is never rewritten here.
  if (stored->fromMirror()) {
    return std::unexpected(
        Logged400("source " + source.ID + " is not a source of this server", ds::kFailedToRetrieveSource));
  }
  auto own = ds::ownFederationID(Store, *stamp);
  if (!own) return std::unexpected(own.error());
  auto updated = Store.Sources->UpdateSource(source, *stamp, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  auto logyards = Store.Sources->GetLogyards(source.ID);
  if (!logyards) return std::unexpected(Logged400(logyards.error().message));

  store::Result<void> switched;
  if (stored->Shared && !source.Shared) {
    switched = Store.Sources->DeleteSharedSourceData(source.ID, *logyards, *own);
  } else if (!stored->Shared && source.Shared) {
    switched = Store.Sources->AddSharedSourceData(source.ID, *stamp);
  }
  if (!switched) return std::unexpected(Logged500(switched.error().message, ds::kFailedToSwitchSharing));

  if (source.Property != stored->Property) {
    if (auto renamed = RegenerateLogyardNames(source.ID, false); !renamed) {
      vdlog::plain::Println("Failed to regenerate logyard names:", renamed.error().message);
    }
  }
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteSource(std::string_view id) {
  auto own = ds::ownFederationID(Store, {});
  if (!own) return std::unexpected(own.error());
  return orOwn400(Store.Sources->DeleteSource(id, *own));
}

// ---- Certificate links ---------------------------------------------------------------------

std::expected<domain::Certificate, AppError> App::AddSourceCertificate(std::string_view source_id,
                                                                       std::string_view cert_id) {
  if (auto linked = Store.Sources->CreateSourceCertificate(source_id, cert_id); !linked) {
    return std::unexpected(Logged400(linked.error().message));
  }
  return orLogged400(Store.Administration->GetCertificateByID(cert_id));
}

std::expected<std::vector<domain::Certificate>, AppError> App::GetSourceCertificates(std::string_view source_id,
                                                                                    std::string_view type) {
  if (type == ds::kFederationCertificates) {
    return orLogged400(Store.Sources->GetFederationSourceCertificates(source_id));
  }
  return orLogged400(Store.Sources->GetSourceCertificates(source_id));
}

std::expected<void, AppError> App::DeleteSourceCertificate(std::string_view source_id, std::string_view cert_id) {
  return orOwn400(Store.Sources->DeleteSourceCertificate(source_id, cert_id));
}

// ---- Logyard naming ------------------------------------------------------------------------

std::expected<int, AppError> App::RegenerateLogyardNames(std::string_view source_id, bool dry_run) {
  auto source = Store.Sources->GetSourceByID(source_id);
  if (!source) return std::unexpected(ds::storeError(source.error()));
  if (source->fromMirror()) return 0;
  auto logyards = Store.Sources->GetLogyards(source_id);
  if (!logyards) return std::unexpected(ds::storeError(logyards.error()));
  if (logyards->empty()) return 0;
  std::sort(logyards->begin(), logyards->end(), [](const auto& a, const auto& b) {
    return a.CreatedAt != b.CreatedAt ? a.CreatedAt < b.CreatedAt : a.ID < b.ID;
  });

  domain::Federation stamp;
  std::string own;
  if (!dry_run) {
    auto built = SourceStamp(source->Shared);
    if (!built) return std::unexpected(built.error());
    stamp = std::move(*built);
    auto id = ds::ownFederationID(Store, stamp);
    if (!id) return std::unexpected(id.error());
    own = std::move(*id);
  }

  const bool single = logyards->size() == 1;
  int changed = 0;
  for (std::size_t i = 0; i < logyards->size(); ++i) {
    domain::SourceLogyard& logyard = (*logyards)[i];
    const std::string wanted =
        single ? source->Property : text::format("%s #%d", source->Property, static_cast<std::int64_t>(i + 1));
    if (logyard.Name == wanted) continue;
    ++changed;
    if (dry_run) {
      vdlog::plain::Printf("RegenerateLogyardNames: source %s logyard %s: %q -> %q (dry run)", source->ID, logyard.ID,
                           logyard.Name, wanted);
      continue;
    }
    vdlog::plain::Printf("RegenerateLogyardNames: source %s logyard %s: %q -> %q", source->ID, logyard.ID,
                         logyard.Name, wanted);
    logyard.Name = wanted;
    if (auto stored = Store.Sources->UpdateLogyard(logyard, stamp, source->Shared, own); !stored) {
      return std::unexpected(ds::storeError(stored.error()));
    }
  }
  return changed;
}

std::expected<domain::LogyardNameBackfillResult, AppError> App::BackfillLogyardNames(bool dry_run) {
  auto sources = Store.Sources->GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(AppError{sources.error().message, 500});
  domain::LogyardNameBackfillResult result;
  result.Sources = static_cast<int>(sources->size());
  for (const auto& source : *sources) {
    auto renamed = RegenerateLogyardNames(source.ID, dry_run);
    if (!renamed) {
      vdlog::plain::Println("BackfillLogyardNames: failed for source", source.ID, renamed.error().message);
      ++result.Failed;
      continue;
    }
    result.Renamed += *renamed;
  }
  return result;
}

// ---- Seasons and types ---------------------------------------------------------------------

std::expected<domain::SourceSeason, AppError> App::CreateSourceSeason(std::string_view name) {
  return orLogged400(Store.Sources->CreateSeasons(name));
}

std::expected<std::vector<domain::SourceSeason>, AppError> App::GetSourceSeasons() {
  return orLogged400(Store.Sources->GetSeasons());
}

std::expected<domain::SourceSeason, AppError> App::UpdateSourceSeason(const domain::SourceSeason& season) {
  return orLogged400(Store.Sources->UpdateSeason(season));
}

std::expected<void, AppError> App::DeleteSourceSeason(std::string_view id) {
  return orOwn400(Store.Sources->DeleteSeason(id));
}

std::expected<domain::SourceType, AppError> App::CreateSourceType(std::string_view name) {
  return orLogged400(Store.Sources->CreateType(name));
}

std::expected<std::vector<domain::SourceType>, AppError> App::GetSourceTypes() {
  return orLogged400(Store.Sources->GetTypes());
}

std::expected<std::vector<domain::SourceType>, AppError> App::GetSharedSourceTypes() {
  return orLogged400(Store.Sources->GetSharedTypes());
}

std::expected<domain::SourceType, AppError> App::UpdateSourceType(const domain::SourceType& type) {
  return orLogged400(Store.Sources->UpdateType(type));
}

std::expected<void, AppError> App::DeleteSourceType(std::string_view id) {
  return orOwn400(Store.Sources->DeleteType(id));
}

}  // namespace vd::app
