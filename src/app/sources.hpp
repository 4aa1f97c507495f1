#pragma once

// Forest sources, their certificate links, the naming of their logyards, and
// the seasons and types of sources.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/certificates.hpp"
#include "domain/federation.hpp"
#include "domain/sources.hpp"
#include "domain/user.hpp"
#include "store/copy_stamp.hpp"

namespace vd::store {
class AdministrationStore;
class DepartmentStore;
class FederationStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Federation;
class Settings;

class Sources {
 public:
  Sources(store::SourceStore& sources, store::DepartmentStore& departments, store::AdministrationStore& administration,
          store::FederationStore& federation_store, Settings& settings, Federation& federation);
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // The stamp of a source's mirror rows: this server's federation id and the
  // company's name for a shared source, empty otherwise. Errors: 400 "Bad
  // request" when the company details or the token cannot be read, or this
  // server has no live federation access token.
  std::expected<domain::Federation, AppError> SourceStamp(bool shared);
  // This server's federation id for a write under `stamp`: the stamp's id,
  // else the live token's (empty without one). Error: 400 "Bad request" when
  // the token cannot be read.
  std::expected<std::string, AppError> OwnFederationID(const domain::Federation& stamp);

  // A write of a source's rows (logyards, harvests, forwards,
  // specifications) decides under the source's row lock whether the source
  // is shared and it writes the rows' copies (store::SourceStore). It is
  // handed what the copies need when the source was shared as read before
  // (none otherwise): the stamp of new copies (NewCopiesStamp), or this
  // server's federation id for the copies it changes, empty without a token
  // (CopiesOwner). A write that finds the source shared without it is made
  // once more with it. The outer error is that of these reads (as SourceStamp,
  // OwnFederationID, or 400 "Bad request" when the flag cannot be read); the
  // inner result is the write's.
  std::expected<std::optional<domain::Federation>, AppError> NewCopiesStamp(bool shared);
  std::expected<std::optional<std::string>, AppError> CopiesOwner(bool shared);
  template <class Write>
  auto WritingNewCopies(std::string_view source_id, Write write) {
    return Publishing(
        source_id, [this](bool shared) { return NewCopiesStamp(shared); }, write);
  }
  template <class Write>
  auto WritingOwnCopies(std::string_view source_id, Write write) {
    return Publishing(
        source_id, [this](bool shared) { return CopiesOwner(shared); }, write);
  }

  // Stores the source with its logger link and certificate links; nothing is
  // undone when a later step fails. Errors: the stamp's, 400 "Failed to create
  // source", "Failed to add new logger company", "Failed to create source
  // certificate".
  std::expected<domain::Source, AppError> CreateSource(const domain::SourceRequest& request);
  // Every live own source for a system_admin or a user without departments;
  // else those of the user's departments, none of them being no list (JSON
  // null). Error: 400 "Bad request".
  std::expected<std::optional<std::vector<domain::Source>>, AppError> GetSources(const domain::User& user);

  // The sources the user may see: all for a system_admin or a user without
  // departments; else those of the user's departments, none of them being no
  // list. Error: 400 with the store's text.
  std::expected<std::optional<std::vector<domain::Source>>, AppError> SourcesOfUser(
      std::vector<domain::Source>&& sources, const domain::User& user);

  // An own source, else a partner's. Error: 400 "Failed to retrieve source".
  std::expected<domain::Source, AppError> GetSource(std::string_view id);
  // Rewrites an own source from the whole record, publishes or withdraws its
  // children in the same transaction when the shared flag changes, and
  // renames its logyards when the property changes (a failed renaming is only
  // logged). Errors: the stamp's, 400 "Failed to retrieve source" (unknown,
  // deleted or a partner's source: nothing is written), 400 "Bad request",
  // 500 when the publication fails (nothing is written).
  std::expected<domain::Source, AppError> UpdateSource(const domain::Source& source);
  // Error: 400 with the store's text (the refusal while anything hangs off it).
  std::expected<void, AppError> DeleteSource(std::string_view id);

  // Links the company certificate and answers it. Error: 400 "Bad request"
  // (the link stays when only the certificate cannot be read).
  std::expected<domain::Certificate, AppError> AddSourceCertificate(std::string_view source_id,
                                                                    std::string_view cert_id);
  // The certificates of a partner's source when `type` is "federation", else
  // of an own one. Error: 400 "Bad request".
  std::expected<std::vector<domain::Certificate>, AppError> GetSourceCertificates(std::string_view source_id,
                                                                                  std::string_view type);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteSourceCertificate(std::string_view source_id, std::string_view cert_id);

  // Names the live logyards of an own source after its property: the property
  // itself for a single logyard, else "<property> #n" in creation order (equal
  // times by id). Writes a line per logyard whose name changes and, unless
  // `dry_run`, stores the new name with its mirror row. Answers the number of
  // logyards renamed (or that would be); a partner's source is left alone.
  // Errors: the failed read or write (the walk stops there), the stamp's for a
  // shared source.
  std::expected<int, AppError> RegenerateLogyardNames(std::string_view source_id, bool dry_run);
  // RegenerateLogyardNames for every live own source that has a live logyard;
  // a source that fails is logged and counted, and the run goes on. Error: only
  // when the sources cannot be read.
  std::expected<domain::LogyardNameBackfillResult, AppError> BackfillLogyardNames(bool dry_run);

  // Seasons and types of sources. Store failures are logged and answered 400
  // "Bad request", the deletions' with the store's own text.
  std::expected<domain::SourceSeason, AppError> CreateSourceSeason(std::string_view name);
  std::expected<std::vector<domain::SourceSeason>, AppError> GetSourceSeasons();
  std::expected<domain::SourceSeason, AppError> UpdateSourceSeason(const domain::SourceSeason& season);
  std::expected<void, AppError> DeleteSourceSeason(std::string_view id);
  std::expected<domain::SourceType, AppError> CreateSourceType(std::string_view name);
  // The live own types.
  std::expected<std::vector<domain::SourceType>, AppError> GetSourceTypes();
  // Every partner type, then every own type, deleted ones too.
  std::expected<std::vector<domain::SourceType>, AppError> GetSharedSourceTypes();
  std::expected<domain::SourceType, AppError> UpdateSourceType(const domain::SourceType& type);
  std::expected<void, AppError> DeleteSourceType(std::string_view id);

 private:
  // The source's shared flag as read outside any lock: the first guess of a
  // write of its rows. Error: 400 "Bad request".
  std::expected<bool, AppError> SharedAsRead(std::string_view source_id);
  template <class Needs, class Write>
  auto Publishing(std::string_view source_id, Needs needs, Write write)
      -> std::expected<decltype(write(*needs(true))), AppError> {
    auto shared = SharedAsRead(source_id);
    if (!shared) return std::unexpected(shared.error());
    auto given = needs(*shared);
    if (!given) return std::unexpected(given.error());
    auto written = write(*given);
    if (written || !store::StampNeeded(written.error())) return written;
    given = needs(true);
    if (!given) return std::unexpected(given.error());
    return write(*given);
  }

  store::SourceStore& sources_;
  store::DepartmentStore& departments_;
  store::AdministrationStore& administration_;
  store::FederationStore& federation_store_;
  Settings& settings_;
  Federation& federation_;
};

}  // namespace vd::app
