// Forest sources, their certificate links, the naming of their logyards, and
// the seasons and types of sources.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/sources.hpp"

#include "app/accounts.hpp"
#include "app/federation.hpp"
#include "app/results.hpp"
#include "app/settings.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/department_store.hpp"
#include "store/federation_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_sources {

// Carries out the operations on sources by combining store calls and turning their failures into
// AppError answers. Writes that may touch shared copies first obtain this server's federation
// data: SourceStamp builds the full stamp, and ownFederationID takes the id from it or from the
// live token. The store makes the final decision on sharing, so a write can come back asking for a
// stamp and be repeated. Logyard names derive from a source's property, which is why UpdateSource
// runs RegenerateLogyardNames after storing a new one, and BackfillLogyardNames applies the same
// walk to the local sources.
constexpr std::string_view kFailedToCreateSource = "Failed to create source";
constexpr std::string_view kFailedToAddLogger = "Failed to add new logger company";
constexpr std::string_view kFailedToCreateSourceCertificate = "Failed to create source certificate";
constexpr std::string_view kFailedToRetrieveSource = "Failed to retrieve source";
constexpr std::string_view kFailedToSwitchSharing = "Failed to update the shared data of the source";
constexpr std::string_view kFederationCertificates = "federation";

// Keeps the store's text and writes no log line. It serves RegenerateLogyardNames, whose callers
// in this class log the failure themselves.
AppError storeError(const store::Error& e) { return AppError{e.message, 400}; }

}  // namespace detail_sources

namespace ds = detail_sources;

// Keeps references only, so the stores and services passed in must outlive this object.
Sources::Sources(store::SourceStore& sources, store::DepartmentStore& departments,
                 store::AdministrationStore& administration, store::FederationStore& federation_store,
                 Settings& settings, Federation& federation)
    : sources_(sources),
      departments_(departments),
      administration_(administration),
      federation_store_(federation_store),
      settings_(settings),
      federation_(federation) {}

// For an unshared source the answer is an empty record and nothing is read, so missing company
// details or a missing token cannot block such a write. The empty ID is what later sends
// ownFederationID to the token.
std::expected<domain::Federation, AppError> Sources::SourceStamp(bool shared) {
  if (!shared) return domain::Federation{};
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  return federation_.HomeFederation(*company);
}

namespace detail_sources {

// This server's federation id for a write under `stamp`: the stamp's own,
// else the id of the live token (empty when there is none).
std::expected<std::string, AppError> ownFederationID(store::FederationStore& federation,
                                                     const domain::Federation& stamp) {
  // A filled stamp settles the id without reading the token.
  if (!stamp.ID.empty()) return stamp.ID;
  auto token = federation.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // The outer result tells whether the read worked, the inner optional whether a token exists.
  // Having none is no error here.
  return *token ? (*token)->ID : std::string();
}

}  // namespace detail_sources

std::expected<std::string, AppError> Sources::OwnFederationID(const domain::Federation& stamp) {
  return ds::ownFederationID(federation_store_, stamp);
}

// Answers no value for an unshared source, where SourceStamp would give an empty record.
// Publishing hands this on to the write, so "no stamp supplied" stays distinct from a stamp.
std::expected<std::optional<domain::Federation>, AppError> Sources::NewCopiesStamp(bool shared) {
  if (!shared) return std::nullopt;
  auto stamp = SourceStamp(true);
  if (!stamp) return std::unexpected(stamp.error());
  return std::move(*stamp);
}

// No value means the source was read as unshared; an empty string means it is shared but there is
// no live token. Callers must keep the two apart.
std::expected<std::optional<std::string>, AppError> Sources::CopiesOwner(bool shared) {
  if (!shared) return std::nullopt;
  // The empty stamp makes OwnFederationID read the token.
  auto own = OwnFederationID({});
  if (!own) return std::unexpected(own.error());
  return std::move(*own);
}

// The flag may change right after this read. If it turns out to be shared after a false here, the
// cost is one repeated write in Publishing.
std::expected<bool, AppError> Sources::SharedAsRead(std::string_view source_id) {
  auto shared = sources_.SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  return *shared;
}

// ---- Sources -----------------------------------------------------------------------------

std::expected<domain::Source, AppError> Sources::CreateSource(const domain::SourceRequest& request) {
  // Built before anything is stored, so a failure here leaves no source behind.
  auto stamp = SourceStamp(request.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto created = sources_.CreateSource(request, *stamp);
  if (!created) return std::unexpected(Logged400(created.error().message, ds::kFailedToCreateSource));
  // The links need the id the store gave the new source, hence they come after it as calls of
  // their own.
  if (auto linked = sources_.AddLogger(created->ID, request.Logger); !linked) {
    return std::unexpected(Logged400(linked.error().message, ds::kFailedToAddLogger));
  }
  // A request without certificates gives an empty list and the loop does nothing. The first
  // failure ends it: if the second of three links fails, the source, its logger and the first link
  // remain stored and the third is not tried.
  for (const std::string& cert : request.Certificates.value_or(std::vector<std::string>{})) {
    if (auto linked = sources_.CreateSourceCertificate(created->ID, cert); !linked) {
      return std::unexpected(Logged400(linked.error().message, ds::kFailedToCreateSourceCertificate));
    }
  }
  return std::move(*created);
}

// No value and an empty list differ: an unrestricted user with no sources gets an empty list, a
// restricted user without a match gets no value. With sources in departments d1 and d2, a user
// linked to d2 gets the second, and one linked only to d3 gets no value.
std::expected<std::optional<std::vector<domain::Source>>, AppError> Sources::SourcesOfUser(
    std::vector<domain::Source>&& sources, const domain::User& user) {
  using List = std::optional<std::vector<domain::Source>>;
  // Checked first, so a system_admin does not depend on the department read.
  if (user.Role == kSystemAdminRole) return List(std::move(sources));
  auto links = departments_.GetUserDepartments(user.ID);
  if (!links) return std::unexpected(Logged400(links.error().message));
  // No links means no restriction, not access to nothing.
  if (links->empty()) return List(std::move(sources));
  std::set<std::string, std::less<>> departments;
  for (const auto& l : *links) departments.insert(l.DepartmentID);
  List out;
  for (auto& s : sources) {
    if (!departments.contains(s.Department)) continue;
    // The list comes into being with its first match, and the sources keep their incoming order.
    if (!out) out.emplace();
    out->push_back(std::move(s));
  }
  return out;
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> Sources::GetSources(const domain::User& user) {
  auto sources = sources_.GetSources();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return SourcesOfUser(std::move(*sources), user);
}

std::expected<domain::Source, AppError> Sources::GetSource(std::string_view id) {
  auto source = sources_.GetSourceByID(id);
  if (!source) return std::unexpected(Logged400(source.error().message, ds::kFailedToRetrieveSource));
  return std::move(*source);
}

// The steps that can refuse the update, namely the stamp, the stored source, its origin and the
// own id, all come before the write. The stored record is also kept to see afterwards whether the
// property changed.
std::expected<domain::Source, AppError> Sources::UpdateSource(const domain::Source& source) {
  // Taken from the incoming flag, so the stamp fits the state after the update and not the one
  // stored.
  auto stamp = SourceStamp(source.Shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto stored = GetSource(source.ID);
  if (!stored) return std::unexpected(stored.error());
  // A partner's source (or a copy without its own row) is never rewritten here.
  if (stored->fromMirror()) {
    return std::unexpected(
        Logged400("source " + source.ID + " is not a source of this server", ds::kFailedToRetrieveSource));
  }
  // When sharing is being switched off the stamp is empty, and the id then comes from the live
  // token.
  auto own = ds::ownFederationID(federation_store_, *stamp);
  if (!own) return std::unexpected(own.error());
  // The source's rows follow a change of the flag in the update's own
  // transaction: a failed switch leaves the source as it was.
  auto updated = sources_.UpdateSource(source, *stamp, *own);
  if (!updated) {
    // The error also tells whether it arose in the switch of the shared rows. That is tested
    // first, so a missing row within the switch is answered 500 and not taken for a deleted
    // source.
    const store::Error& cause = updated.error().error;
    if (updated.error().in_switch) return std::unexpected(Logged500(cause.message, ds::kFailedToSwitchSharing));
    // Deleted since it was read: refused as a deleted source is above.
    if (cause.isNoRows()) return std::unexpected(Logged400(cause.message, ds::kFailedToRetrieveSource));
    return std::unexpected(Logged400(cause.message));
  }

  // Must follow the update, because RegenerateLogyardNames reads the source again and names the
  // logyards after the property it finds. The source is already stored by then, so a failure here
  // does not change the answer.
  if (source.Property != stored->Property) {
    if (auto renamed = RegenerateLogyardNames(source.ID, false); !renamed) {
      vdlog::plain::Println("Failed to regenerate logyard names:", renamed.error().message);
    }
  }
  return std::move(*updated);
}

// The empty stamp means the token is read for any deletion. A failed read stops it before the
// store is touched, while having no token lets it go on with an empty id.
std::expected<void, AppError> Sources::DeleteSource(std::string_view id) {
  auto own = ds::ownFederationID(federation_store_, {});
  if (!own) return std::unexpected(own.error());
  return orOwn400(sources_.DeleteSource(id, *own));
}

// ---- Certificate links ---------------------------------------------------------------------

std::expected<domain::Certificate, AppError> Sources::AddSourceCertificate(std::string_view source_id,
                                                                           std::string_view cert_id) {
  if (auto linked = sources_.CreateSourceCertificate(source_id, cert_id); !linked) {
    return std::unexpected(Logged400(linked.error().message));
  }
  return orLogged400(administration_.GetCertificateByID(cert_id));
}

std::expected<std::vector<domain::Certificate>, AppError> Sources::GetSourceCertificates(std::string_view source_id,
                                                                                         std::string_view type) {
  // Any other type, an empty one included, gets the certificates of an own source.
  if (type == ds::kFederationCertificates) {
    return orLogged400(sources_.GetFederationSourceCertificates(source_id));
  }
  return orLogged400(sources_.GetSourceCertificates(source_id));
}

std::expected<void, AppError> Sources::DeleteSourceCertificate(std::string_view source_id, std::string_view cert_id) {
  return orOwn400(sources_.DeleteSourceCertificate(source_id, cert_id));
}

// ---- Logyard naming ------------------------------------------------------------------------

std::expected<int, AppError> Sources::RegenerateLogyardNames(std::string_view source_id, bool dry_run) {
  auto source = sources_.GetSourceByID(source_id);
  if (!source) return std::unexpected(ds::storeError(source.error()));
  // Returns before the logyards are read: a mirrored source's names are not set here.
  if (source->fromMirror()) return 0;
  auto logyards = sources_.GetLogyards(source_id);
  if (!logyards) return std::unexpected(ds::storeError(logyards.error()));
  if (logyards->empty()) return 0;
  // The position in this order becomes the number in the name. The id breaks ties, for otherwise
  // two logyards created at the same time could swap names from one run to the next.
  std::sort(logyards->begin(), logyards->end(), [](const auto& a, const auto& b) {
    return a.CreatedAt != b.CreatedAt ? a.CreatedAt < b.CreatedAt : a.ID < b.ID;
  });

  // The stamp for the flag as read here; the store decides under the
  // source's lock, and asks for the stamp when it finds the source shared.
  std::optional<domain::Federation> stamp;
  std::string own;
  // Sets `own` and, for a shared source, `stamp`, both only after the two reads have succeeded.
  // For an unshared source `stamp` stays without a value, which lets the store ask for it.
  auto stamped = [&](bool shared) -> std::expected<void, AppError> {
    auto built = SourceStamp(shared);
    if (!built) return std::unexpected(built.error());
    auto id = ds::ownFederationID(federation_store_, *built);
    if (!id) return std::unexpected(id.error());
    own = std::move(*id);
    if (shared) stamp = std::move(*built);
    return {};
  };
  // A dry run writes nothing and needs no stamp, so it also works where the token or company
  // details cannot be read.
  if (!dry_run) {
    if (auto ok = stamped(source->Shared); !ok) return std::unexpected(ok.error());
  }

  const bool single = logyards->size() == 1;
  int changed = 0;
  for (std::size_t i = 0; i < logyards->size(); ++i) {
    domain::SourceLogyard& logyard = (*logyards)[i];
    // With the property Oak, a lone logyard is named "Oak" and two become "Oak #1" and "Oak #2". A
    // second logyard therefore renames the first one too.
    const std::string wanted =
        single ? source->Property : text::format("%s #%d", source->Property, static_cast<std::int64_t>(i + 1));
    // Names that already fit are neither counted nor written, so a repeated run on unchanged data
    // answers 0.
    if (logyard.Name == wanted) continue;
    ++changed;
    if (dry_run) {
      vdlog::plain::Printf("RegenerateLogyardNames: source %s logyard %s: %q -> %q (dry run)", source->ID, logyard.ID,
                           logyard.Name, wanted);
      continue;
    }
    vdlog::plain::Printf("RegenerateLogyardNames: source %s logyard %s: %q -> %q", source->ID, logyard.ID, logyard.Name,
                         wanted);
    logyard.Name = wanted;
    auto stored = sources_.UpdateLogyard(logyard, stamp, own);
    // The source was found shared though it was read as unshared. The write is tried once more
    // with the stamp, which stays set for the logyards that follow.
    if (!stored && store::StampNeeded(stored.error())) {
      if (auto ok = stamped(true); !ok) return std::unexpected(ok.error());
      stored = sources_.UpdateLogyard(logyard, stamp, own);
    }
    // Logyards renamed earlier in the walk keep their new names, and the count is lost with the
    // error. A later run passes over them and goes on with the rest.
    if (!stored) return std::unexpected(ds::storeError(stored.error()));
  }
  return changed;
}

// Sources counts all that were read, failed ones included. With five sources, one failing and four
// renaming two logyards each, the result is Sources 5, Failed 1, Renamed 8; names changed before
// the failure in the fifth are not in Renamed.
std::expected<domain::LogyardNameBackfillResult, AppError> Sources::BackfillLogyardNames(bool dry_run) {
  auto sources = sources_.GetLocalSourcesWithLogyards();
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

std::expected<domain::SourceSeason, AppError> Sources::CreateSourceSeason(std::string_view name) {
  return orLogged400(sources_.CreateSeasons(name));
}

std::expected<std::vector<domain::SourceSeason>, AppError> Sources::GetSourceSeasons() {
  return orLogged400(sources_.GetSeasons());
}

std::expected<domain::SourceSeason, AppError> Sources::UpdateSourceSeason(const domain::SourceSeason& season) {
  return orLogged400(sources_.UpdateSeason(season));
}

// Answers the store's own text through orOwn400, so the caller learns why a deletion was refused;
// the other season methods use orLogged400.
std::expected<void, AppError> Sources::DeleteSourceSeason(std::string_view id) {
  return orOwn400(sources_.DeleteSeason(id));
}

std::expected<domain::SourceType, AppError> Sources::CreateSourceType(std::string_view name) {
  return orLogged400(sources_.CreateType(name));
}

std::expected<std::vector<domain::SourceType>, AppError> Sources::GetSourceTypes() {
  return orLogged400(sources_.GetTypes());
}

std::expected<std::vector<domain::SourceType>, AppError> Sources::GetSharedSourceTypes() {
  return orLogged400(sources_.GetSharedTypes());
}

std::expected<domain::SourceType, AppError> Sources::UpdateSourceType(const domain::SourceType& type) {
  return orLogged400(sources_.UpdateType(type));
}

// Keeps the store's text like DeleteSourceSeason.
std::expected<void, AppError> Sources::DeleteSourceType(std::string_view id) {
  return orOwn400(sources_.DeleteType(id));
}

}  // namespace vd::app
