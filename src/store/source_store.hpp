#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <map>
#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/eudr.hpp"
#include "domain/federation.hpp"
#include "domain/files.hpp"
#include "domain/harvesters.hpp"
#include "domain/harvests.hpp"
#include "domain/logyards.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/sources.hpp"
#include "store/copy_stamp.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeletePaymentMethod while a source, live or deleted, names the method.
inline constexpr std::string_view kPaymentMethodInUse =
    "cirsmas apmaksas veids tiek izmantots citur un to nevar izdzēst";
// The refusal of DeletePaymentMethod when its statement fails.
inline constexpr std::string_view kSourceBadRequest = "nepareiza pieprasījuma forma";

// The refusal of DeleteSource while anything ever hung off the source.
inline constexpr std::string_view kSourceInUse = "cirsma tiek izmantota citur un to nevar izdzēst";
// The refusals of DeleteSeason and DeleteType while a source, live or deleted, names them.
inline constexpr std::string_view kSeasonInUse = "cirsmas sezona tiek izmantota citur un to nevar izdzēst";
inline constexpr std::string_view kTypeInUse = "cirsmu tips tiek izmantots citur un to nevar izdzēst";
// DeleteType of an id without a live type.
inline constexpr std::string_view kTypeNotFound = "ieraksts nav atrasts vai jau izdzēsts";
// The prefixes of DeleteSourceCertificate's failures, followed by the cause.
inline constexpr std::string_view kSourceCertificatesNotUpdated = "neizdevās atjaunināt avota sertifikātus: ";
inline constexpr std::string_view kSharedSourceCertificatesNotUpdated =
    "neizdevās atjaunināt kopīgos avota sertifikātus: ";
inline constexpr std::string_view kSourceCertificatesNotCommitted = "neizdevās veikt transakciju: ";

// Logyards, specifications and forwards: the refusals of DeleteLogyard,
// AddSourceSpecification and DeleteSourceSpecification, and the failures of
// the forward writes inside DeleteSourceSpecification.
inline constexpr std::string_view kLogyardInUse = "krautuve tiek izmantota citur un to nevar izdzēst";
inline constexpr std::string_view kSpecificationExists = "specifikācija ar šādu atribūtu jau eksistē";
inline constexpr std::string_view kSpecificationInUse = "specifikācija tiek izmantota krautuvē un to nevar dzēst";
inline constexpr std::string_view kForwardsNotUpdated = "neizdevās atjaunināt ierakstus tabulā 'source_forwards'";
inline constexpr std::string_view kSharedForwardsNotUpdated =
    "neizdevās atjaunināt ierakstus tabulā 'shared_source_forwards'";

class SourceStore {
 public:
  virtual ~SourceStore() = default;

  // ---- Payment methods (sqlstore/classifiers.cpp)

  // Stores the name under a new id, times now.
  virtual Result<domain::SourcePayment> CreatePaymentMethod(std::string_view name) = 0;
  // The live methods, in no particular order.
  virtual Result<std::vector<domain::SourcePayment>> GetPaymentMethods() = 0;
  // Deletes the row outright; refused with kPaymentMethodInUse while any
  // source names it, kSourceBadRequest when the statement fails.
  virtual Result<void> DeletePaymentMethod(std::string_view id) = 0;
  // Renames the row with the method's id. The result is the given id, name
  // and created_at with updated_at now and deleted_at 0.
  virtual Result<domain::SourcePayment> UpdatePaymentMethod(const domain::SourcePayment& method) = 0;

  // ---- Sources (sqlstore/source.cpp, logyards in sqlstore/logyards.cpp)
  //
  // `home` is the stamp of this server's own mirror rows (its federation id
  // and company name) for a shared source, empty otherwise.
  // `own_federation_id` is this server's federation id, empty when it has
  // none: mirror statements for own rows touch only rows under it, never a
  // partner's, and none at all when it is empty.
  //
  // The source's row lock is the lock of its publication: UpdateSource,
  // which publishes or retracts the source's logyards, harvests, forwards and
  // specifications, DeleteSource, and every write of those rows run in a
  // transaction that takes it first, and the writes decide under it whether
  // the source is shared and they write copies. Such a write is given what
  // its copies need when its caller read the source shared (std::nullopt
  // otherwise): the stamp of new copies, or this server's federation id for
  // the copies it changes. One that finds the source shared without it is
  // refused with kStampNeeded and writes nothing (store/copy_stamp.hpp).

  // Stores the source (new id, times now, date_finished 0) and, when shared,
  // its mirror row under `home`; the first insert stays when the second
  // fails. The answer carries the request's logger and no stamp.
  virtual Result<domain::Source> CreateSource(const domain::SourceRequest& request, const domain::Federation& home) = 0;
  // Every live own source with its logger (empty without a live logger row).
  virtual Result<std::vector<domain::Source>> GetSources() = 0;
  // The live own source, else the live mirror row of that id (with its
  // stamp); no logger. Neither is the no-rows error.
  virtual Result<domain::Source> GetSourceByID(std::string_view id) = 0;
  // GetSourceByID for many ids at once (those found).
  virtual Result<ByID<domain::Source>> GetSourcesByIDs(const std::vector<std::string>& ids) = 0;
  // A failed UpdateSource: the cause, and whether it was the switch of the
  // source's rows' copies.
  struct SwitchedUpdateError {
    Error error;
    bool in_switch = false;
  };
  // In one transaction under the source's lock: writes every column from the
  // record (created_at included, a created_at of 0 keeping the stored one;
  // updated_at now), keeps the own mirror row in step with `shared`, shows
  // (shared: the copies of live logyards only) or hides the own logyard
  // copies, and, when the stored flag differs from the record's, publishes
  // the source's rows under `home` (AddSharedSourceData) or retracts their
  // copies (DeleteSharedSourceData, of the live logyards). Then points the
  // logger rows at the record's logger. Answers the record with the
  // created_at written, updated_at now, deleted_at 0 and no stamp.
  virtual std::expected<domain::Source, SwitchedUpdateError> UpdateSource(const domain::Source& source,
                                                                          const domain::Federation& home,
                                                                          std::string_view own_federation_id) = 0;
  // Refused with kSourceInUse while any certificate link, harvester,
  // harvest, specification or logyard row (deleted ones too) names the
  // source; else soft-deletes the source (kSourceBadRequest on failure), its
  // own mirror row, its logger rows and its own logyard copies, in one
  // transaction under the source's lock. An unknown id succeeds.
  virtual Result<void> DeleteSource(std::string_view id, std::string_view own_federation_id) = 0;
  // The shared flag of the own row, deleted or not; false without a row.
  virtual Result<bool> SourceShared(std::string_view id) = 0;
  // Links the logger client (possibly empty) to the source.
  virtual Result<void> AddLogger(std::string_view source_id, std::string_view client_id) = 0;
  // Copies the source's live logyards, harvests, forwards (of those
  // logyards) and specifications into the mirror tables under `home`: the
  // copy of (id, home id) is updated (deleted_at 0 again), else inserted;
  // one transaction under the source's lock.
  virtual Result<void> AddSharedSourceData(std::string_view source_id, const domain::Federation& home) = 0;
  // Marks deleted, in one transaction under the source's lock, this server's
  // copies (under `own_federation_id`) of the source's logyards, harvests
  // and specifications and of the forwards at the given logyards; partners'
  // rows are never touched, and without an own id nothing is.
  virtual Result<void> DeleteSharedSourceData(std::string_view source_id,
                                              const std::vector<domain::SourceLogyard>& logyards,
                                              std::string_view own_federation_id) = 0;

  // The source's live logyards, in no order.
  virtual Result<std::vector<domain::SourceLogyard>> GetLogyards(std::string_view source_id) = 0;
  // The own logyard, deleted or not; none is the no-rows error.
  virtual Result<domain::SourceLogyard> GetLogyardByID(std::string_view id) = 0;
  // GetLogyardByID for many ids at once (those found).
  virtual Result<ByID<domain::SourceLogyard>> GetLogyardsByIDs(const std::vector<std::string>& ids) = 0;
  // In one transaction under the source's lock: rewrites the own row of (id,
  // source id) from the record (updated_at now; the stored created_at and
  // deleted_at stay). When that own row exists and the source is shared,
  // updates the own mirror row (stamp name, deleted_at 0, its created_at
  // stays) or inserts it under `home`; when not shared, marks the own mirror
  // row deleted with an empty stamp name. Answers the record with updated_at
  // now, deleted_at 0, no stamp.
  virtual Result<domain::SourceLogyard> UpdateLogyard(const domain::SourceLogyard& logyard,
                                                      const std::optional<domain::Federation>& home,
                                                      std::string_view own_federation_id) = 0;
  // The live own sources that have a live logyard: open ones first, newest
  // first within each group; a finished source's code is prefixed "(slēgta) ".
  virtual Result<std::vector<domain::Source>> GetLocalSourcesWithLogyards() = 0;

  // ---- Source seasons and types (sqlstore/source.cpp)

  virtual Result<domain::SourceSeason> CreateSeasons(std::string_view name) = 0;
  // The live seasons, in no order.
  virtual Result<std::vector<domain::SourceSeason>> GetSeasons() = 0;
  // Renames the row (deleted or not); answers the given id, name and
  // created_at with updated_at now and deleted_at 0.
  virtual Result<domain::SourceSeason> UpdateSeason(const domain::SourceSeason& season) = 0;
  // Refused with kSeasonInUse; deletes the row outright (kSourceBadRequest on
  // failure); an unknown id succeeds.
  virtual Result<void> DeleteSeason(std::string_view id) = 0;
  virtual Result<domain::SourceType> CreateType(std::string_view name) = 0;
  // The live own types, in no order.
  virtual Result<std::vector<domain::SourceType>> GetTypes() = 0;
  // Every partner type, then every own type, deleted ones included.
  virtual Result<std::vector<domain::SourceType>> GetSharedTypes() = 0;
  // As UpdateSeason; the answer carries no stamp.
  virtual Result<domain::SourceType> UpdateType(const domain::SourceType& type) = 0;
  // Refused with kTypeInUse; soft-deletes the live row (kSourceBadRequest on
  // failure, kTypeNotFound when there is none).
  virtual Result<void> DeleteType(std::string_view id) = 0;

  // ---- Source certificates (sqlstore/source.cpp)

  // Links the company certificate to the source; nothing is checked.
  virtual Result<void> CreateSourceCertificate(std::string_view source_id, std::string_view cert_id) = 0;
  // The live company certificates with a live link to the source, once per link.
  virtual Result<std::vector<domain::Certificate>> GetSourceCertificates(std::string_view source_id) = 0;
  // Partners' live certificates with a live mirror link to the source, with their stamp.
  virtual Result<std::vector<domain::Certificate>> GetSharedSourceCertificates(std::string_view source_id) = 0;
  // Partners' live certificates with a mirror link to the source, deleted
  // links included; no stamp.
  virtual Result<std::vector<domain::Certificate>> GetFederationSourceCertificates(std::string_view source_id) = 0;
  // Marks every link of the pair deleted, own and mirror, in one transaction;
  // failures read kSourceCertificatesNotUpdated,
  // kSharedSourceCertificatesNotUpdated or kSourceCertificatesNotCommitted
  // followed by the cause.
  virtual Result<void> DeleteSourceCertificate(std::string_view source_id, std::string_view cert_id) = 0;

  // ---- Logyards, specifications and forwards (sqlstore/logyards.cpp, sqlstore/specifications.cpp)
  //
  // Each write runs under the source's lock and decides there whether the
  // source is shared (see Sources above): a shared write also writes the
  // mirror row under `home`. Mirror statements that change existing rows
  // touch only this server's own copies (`own_federation_id`), none when it
  // is empty.

  // Stores the logyard (new id, times now, deleted_at 0) and, when shared,
  // its copy under `home`, in one transaction. Answers the record with its id
  // and times and no stamp.
  virtual Result<domain::SourceLogyard> CreateLogyard(const domain::SourceLogyard& logyard,
                                                      const std::optional<domain::Federation>& home) = 0;
  // Refused with kLogyardInUse while the logyard has a live forward of a
  // non-zero amount or live route cargo. Else, when the logyard of that id
  // belongs to the source, marks it, its own copy and the live forwards at it
  // (own and own copies) deleted in one transaction (kSourceBadRequest when a
  // write fails). A pair that matches no logyard changes nothing.
  virtual Result<void> DeleteLogyard(std::string_view id, std::string_view source_id,
                                     std::string_view own_federation_id) = 0;
  // A partner's logyard of that id, deleted or not (never an own copy); none
  // is the no-rows error.
  virtual Result<domain::SourceLogyard> GetSharedLogyardByID(std::string_view id,
                                                             std::string_view own_federation_id) = 0;
  // GetSharedLogyardByID for many ids at once (those found).
  virtual Result<ByID<domain::SourceLogyard>> GetSharedLogyardsByIDs(const std::vector<std::string>& ids,
                                                                     std::string_view own_federation_id) = 0;
  // The live own logyards of sources that are not finished, in no order.
  virtual Result<std::vector<domain::SourceLogyard>> GetAllLogyards() = 0;
  // The source's live own logyards by name, without location, waypoints and code.
  virtual Result<std::vector<domain::SourceLogyard>> GetLogyardsBySourceID(std::string_view source_id) = 0;
  // The source's live mirror logyards of any federation by name, as
  // GetLogyardsBySourceID with their stamp.
  virtual Result<std::vector<domain::SourceLogyard>> GetSharedLogyardsBySourceID(std::string_view source_id) = 0;
  // Whether a mirror row of that id, deleted or not, belongs to a partner.
  virtual Result<bool> SharedLogyard(std::string_view id, std::string_view own_federation_id) = 0;
  // Partners' live logyards that can still be loaded from: not in
  // preparation, export complete or inaccessible, and of a source that is not
  // finished.
  virtual Result<std::vector<domain::SourceLogyard>> GetSharedLogyards(std::string_view own_federation_id) = 0;
  // The own logyard's source, deleted or not; none is the no-rows error.
  virtual Result<std::string> GetSourceIDByLogyardID(std::string_view logyard_id) = 0;

  // Refused with kSpecificationExists while the source has a live
  // specification of the attribute, own or mirror; else stores it (and, when
  // shared, its copy) in one transaction. No name in the answer.
  virtual Result<domain::SourceSpecification> AddSourceSpecification(std::string_view source_id,
                                                                     std::string_view attribute_id,
                                                                     std::string_view description,
                                                                     const std::optional<domain::Federation>& home) = 0;
  // The source's live own specifications with their display names (a
  // disabled attribute's marked), enabled attributes first, then by product
  // code and description. Specifications without attribute or product are
  // left out.
  virtual Result<std::vector<domain::SourceSpecification>> GetSourceSpecifications(std::string_view source_id) = 0;
  // The same over the mirror tables, any federation, with the stamps.
  virtual Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecifications(
      std::string_view source_id) = 0;
  // The own row (or with `mirror` the first mirror row) of that id, deleted
  // or not, without name; none is the no-rows error.
  virtual Result<domain::SourceSpecification> GetSourceSpecificationByID(std::string_view id, bool mirror) = 0;
  // The live own rows, or live mirror rows of any federation, of that id.
  virtual Result<std::vector<domain::SourceSpecification>> GetSpecifications(std::string_view id) = 0;
  virtual Result<std::vector<domain::SourceSpecification>> GetSharedSpecifications(std::string_view id) = 0;
  // The first of the rows above of each id (the mirror's: of the lowest
  // federation id), one per id found, in no order.
  virtual Result<std::vector<domain::SourceSpecification>> GetSpecificationsByIDs(const std::vector<std::string>& ids,
                                                                                  bool shared) = 0;
  // Writes the attribute and description (updated_at now) of the own row
  // and, when shared, of the own copy, whose stamp name and deletion stay as
  // stored. Answers the record with updated_at now, deleted_at 0, no stamp and
  // no disabled_at.
  virtual Result<domain::SourceSpecification> UpdateSourceSpecification(
      const domain::SourceSpecification& spec, const std::optional<std::string>& own_federation_id) = 0;
  // Refused with kSpecificationInUse while a live forward of a non-zero
  // amount lies at a live logyard of the source; else marks the
  // specification and its zero forwards at live logyards of the source
  // deleted, with the own copies when shared, in one transaction.
  virtual Result<void> DeleteSourceSpecification(std::string_view id, std::string_view source_id,
                                                 const std::optional<std::string>& own_federation_id) = 0;

  // Stores the entry (and, when the logyard's source is shared, its copy) in
  // one transaction; no names in the answer.
  virtual Result<domain::SourceForwards> AddSourceForwards(std::string_view logyard_id,
                                                           std::string_view specification_id, std::string_view user_id,
                                                           double amount,
                                                           const std::optional<domain::Federation>& home) = 0;
  // The logyard's live own entries, newest first, with the display name of
  // the source specification's attribute (a disabled one marked) and the creator's
  // name.
  virtual Result<std::vector<domain::SourceForwards>> GetSourceForwards(std::string_view logyard_id) = 0;
  // The logyard's live mirror entries of any federation with their stamps and
  // display names, enabled attributes first; no creator's name.
  virtual Result<std::vector<domain::SourceForwards>> GetFederationSourceForwards(std::string_view logyard_id) = 0;
  // ---- Felling permits, licences and documents (sqlstore/permits.cpp)
  //
  // Lists carry no order. `file_display_name` comes from the file record of
  // a live row's `file_id` (a failed look-up leaves it empty and is logged),
  // `eudr_nr` and `eudr_amount` from the first live link to a live EUDR code.

  // Stores the permit under a new id, times now; answers it with the given display name.
  virtual Result<domain::SourcePermit> CreateSourceFellingPermit(const domain::SourcePermit& permit) = 0;
  // The source's live permits with their display names and EUDR numbers;
  // with `every_row` deleted ones too, with display names (live rows only)
  // and no EUDR numbers.
  virtual Result<std::vector<domain::SourcePermit>> GetSourceFellingPermits(std::string_view source_id,
                                                                            bool every_row) = 0;
  // The live permits whose end of validity is not before
  // domain::ActiveValidityCutoff of now, from the own table (`own`) or the
  // partners' copies; no file id, display name or EUDR number.
  virtual Result<std::vector<domain::SourcePermit>> GetActiveSourceFellingPermits(std::string_view source_id,
                                                                                  bool own) = 0;
  // Partners' live copies of the source's permits, with their stamps.
  virtual Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermits(std::string_view source_id) = 0;
  // The permit of (source, id), deleted or not; none is the no-rows error.
  virtual Result<domain::SourcePermit> GetSourceFellingPermitByID(std::string_view source_id, std::string_view id) = 0;
  // Rewrites the payload and file id of the row of the permit's id and
  // source; answers the permit with updated_at now, deleted_at 0, no EUDR
  // number. No matching row is no error.
  virtual Result<domain::SourcePermit> UpdateSourceFellingPermit(const domain::SourcePermit& permit) = 0;
  // Marks the row of (source, id) deleted; kSourceBadRequest on failure.
  virtual Result<void> DeleteSourceFellingPermit(std::string_view source_id, std::string_view id) = 0;

  // The same for licences; `cadastres` is kept as JSON text, and a stored
  // text that does not decode fails the read. The update answers updated_at now.
  virtual Result<domain::SourceLicense> CreateSourceLicense(const domain::SourceLicense& license) = 0;
  virtual Result<std::vector<domain::SourceLicense>> GetSourceLicenses(std::string_view source_id, bool every_row) = 0;
  virtual Result<std::vector<domain::SourceLicense>> GetActiveSourceLicenses(std::string_view source_id, bool own) = 0;
  virtual Result<std::vector<domain::SourceLicense>> GetFederationSourceLicenses(std::string_view source_id) = 0;
  virtual Result<domain::SourceLicense> GetSourceLicenseByID(std::string_view source_id, std::string_view id) = 0;
  virtual Result<domain::SourceLicense> UpdateSourceLicense(const domain::SourceLicense& license) = 0;
  virtual Result<void> DeleteSourceLicense(std::string_view source_id, std::string_view id) = 0;

  // The cadastre text of delivery documents (domain::CadastreInfoString); reads nothing.
  virtual Result<std::string> GetCadastreInfoString(const std::vector<domain::SourceLicense>& licenses,
                                                    const std::vector<domain::SourcePermit>& permits,
                                                    std::string_view cadastre_nr) = 0;

  // Stores the document under a new id, times now; no display name.
  virtual Result<domain::SourceDocument> CreateSourceDocument(const domain::SourceDocument& document) = 0;
  // Every document of the source with its display name; a file record that
  // cannot be read fails the whole list.
  virtual Result<std::vector<domain::SourceDocument>> GetSourceDocuments(std::string_view source_id) = 0;
  // The document of (source, id); none reads "source document not found: "
  // and the no-rows text.
  virtual Result<domain::SourceDocument> GetSourceDocumentByID(std::string_view source_id, std::string_view id) = 0;
  // Rewrites name, type and file id of the row of the document's id and
  // source; answers the document with updated_at now. No row is no error.
  virtual Result<domain::SourceDocument> UpdateSourceDocument(const domain::SourceDocument& document) = 0;
  // Removes the row of (source, id) outright; kSourceBadRequest on failure.
  virtual Result<void> DeleteSourceDocument(std::string_view source_id, std::string_view id) = 0;
  // The file record of that id, deleted or not; none is the no-rows error.
  virtual Result<domain::File> GetFileByID(std::string_view id) = 0;

  // ---- Harvesters, forwarders and machine operators (sqlstore/harvesters.cpp)
  //
  // Machine lists carry no order and no operators (user_id null), and hold a
  // machine once for every link row that matches it. Assignment rows are
  // deleted outright.

  // Refused with "harvester already assigned to this source" when the source
  // has a row of the harvester; else adds one. Neither the machine's type nor
  // its owner is looked at.
  virtual Result<void> AddSourceHarvester(std::string_view source_id, std::string_view harvester_id) = 0;
  // Deletes the rows of the pair (none is no failure); kSourceBadRequest when
  // the statement fails.
  virtual Result<void> DeleteSourceHarvester(std::string_view harvester_id, std::string_view source_id) = 0;
  // The harvesters of the clients of the source's logger rows, deleted ones
  // and those already assigned included.
  virtual Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceHarvesters(std::string_view source_id) = 0;
  // The machines named by the source's harvester rows.
  virtual Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceHarvesters(std::string_view source_id) = 0;
  // Adds a row; the same forwarder may be added to a logyard more than once.
  virtual Result<void> AddSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                          std::string_view forwarder_id) = 0;
  // Deletes every row of the forwarder at that source and logyard.
  virtual Result<void> DeleteSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                             std::string_view forwarder_id) = 0;
  // The forwarders of the clients of the source's logger rows that have no
  // live row at the logyard.
  virtual Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceForwarders(std::string_view source_id,
                                                                                      std::string_view logyard_id) = 0;
  // The machines named by the forwarder rows of that source and logyard.
  virtual Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceForwarders(std::string_view source_id,
                                                                                     std::string_view logyard_id) = 0;
  // The open sources (live, not finished, date_to unset or not before the
  // database's midnight of today) that the harvester is assigned to, when the
  // user has a live link to it, and that have a live logyard with none of
  // preparation, forwarding_complete, branch_forwarding_complete, tails and
  // export_complete set; each once, with its logger.
  virtual Result<std::vector<domain::Source>> GetSourcesByHarvesterMachineryID(std::string_view machinery_id,
                                                                               std::string_view user_id) = 0;
  // The open sources that the forwarder is assigned to, when the user has a
  // live link to it, each with its logger and the live logyards of its rows
  // that have none of those five flags set (read without code; possibly
  // none). A stored location or waypoint text that does not decode fails the
  // call.
  virtual Result<std::vector<domain::ForwarderSourceView>> GetSourcesWithLogyardsByForwarderMachineryID(
      std::string_view machinery_id, std::string_view user_id) = 0;
  // ---- Harvests, felling forecasts and logyard balances (sqlstore/harvests.cpp, sqlstore/balance.cpp)

  // Stores the entry (and, when the source is shared, its copy under `home`)
  // in one transaction under the source's lock (see Sources above); no names
  // in the answer.
  virtual Result<domain::SourceHarvests> AddSourceHarvests(std::string_view source_id,
                                                           std::string_view specification_id, std::string_view user_id,
                                                           double amount,
                                                           const std::optional<domain::Federation>& home) = 0;
  // The source's live own entries, newest first, with the display name of
  // the source specification's attribute and the creator's name.
  virtual Result<std::vector<domain::SourceHarvests>> GetSourceHarvests(std::string_view source_id) = 0;
  // Every mirror row of the source under that federation, deleted ones
  // included, without names.
  virtual Result<std::vector<domain::SourceHarvests>> GetSharedSourceHarvests(std::string_view source_id,
                                                                              std::string_view federation_id) = 0;
  // The source's live mirror entries of any federation with their stamps and
  // display names, enabled attributes first; no creator's name.
  virtual Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvests(std::string_view source_id) = 0;
  // Writes the source specification and amount (updated_at now) of the own row of
  // the record's id and source and, when shared, of its own copy, whose
  // company name and deletion stay as stored. Answers the record's ids,
  // specification, amount, creator and created_at with updated_at now; no
  // names, no stamp. A record matching no row succeeds.
  virtual Result<domain::SourceHarvests> UpdateSourceHarvests(const domain::SourceHarvests& harvest,
                                                              const std::optional<std::string>& own_federation_id) = 0;
  // Marks the own row of (id, source) and, when shared, its own copy
  // deleted, in one transaction under the source's lock; failures of the
  // writes read "Failed to update source_harvests: " or "Failed to update
  // shared_source_harvests: " and the cause.
  virtual Result<void> DeleteSourceHarvests(std::string_view id, std::string_view source_id,
                                            const std::optional<std::string>& own_federation_id) = 0;

  // The source's live forecasts by species, then group; none when there are none.
  virtual Result<std::optional<std::vector<domain::SourceFellingForecast>>> GetSourceFellingForecasts(
      std::string_view source_id) = 0;
  // Stores a forecast without id under a new id (created_at now); a row of
  // the given id, live or deleted, gets the prefix, percentage and volume and
  // comes back to life, its source, species, group and created_at staying.
  // Answers the forecast with its id and times (updated_at now).
  virtual Result<domain::SourceFellingForecast> UpsertSourceFellingForecast(
      const domain::SourceFellingForecast& forecast) = 0;
  // Marks the row of (id, source) deleted; no row is no error.
  virtual Result<void> DeleteSourceFellingForecast(std::string_view id, std::string_view source_id) = 0;

  // One row per specification with a live forward at the logyard: the
  // forwards against the live assortments of the live cargo loaded there
  // (both cargo tables; a local assortment replaces the mirror row of its
  // id). The own variant names the product's papiNet codes; the federation
  // variant reads the forwards and specifications from the mirror; the dated
  // variant counts only rows created before `date` and names attributes
  // without the disabled marker.
  virtual Result<std::vector<domain::SourceBalance>> GetLogyardBalance(std::string_view logyard_id) = 0;
  virtual Result<std::vector<domain::SourceBalance>> GetFederationLogyardBalance(std::string_view logyard_id) = 0;
  virtual Result<std::vector<domain::SourceBalance>> GetLogyardBalanceBeforeDate(std::string_view logyard_id,
                                                                                 std::int64_t date) = 0;
  // ---- Federation exchange: the source mirrors (sqlstore/federation_sources.cpp)
  // Receivers of a peer's rows, in list order, each keyed by (id, federation
  // id): sources, logyards, specifications, forwards and harvests under each
  // row's own federation id (the caller has given rows without one the
  // peer's), the logyards with the peer's name; permits, licences, source
  // certificates, types and EUDR codes under the arguments. The first
  // failure ends the list and is returned; earlier rows stay.
  virtual Result<void> UpdateFederationSources(const std::vector<domain::Source>& rows,
                                               std::string_view federation_id) = 0;
  virtual Result<void> UpdateFederationLogyards(const std::vector<domain::SourceLogyard>& rows,
                                                std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationSpecifications(const std::vector<domain::SourceSpecification>& rows,
                                                      std::string_view federation_id) = 0;
  virtual Result<void> UpdateFederationForwards(const std::vector<domain::SourceForwards>& rows,
                                                std::string_view federation_id) = 0;
  virtual Result<void> UpdateFederationHarvests(const std::vector<domain::SourceHarvests>& rows,
                                                std::string_view federation_id) = 0;
  virtual Result<void> UpdateFederationPermits(const std::vector<domain::SourcePermit>& rows,
                                               std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationLicenses(const std::vector<domain::SourceLicense>& rows,
                                                std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationSourceCertificates(const std::vector<domain::SourceCertificate>& rows,
                                                          std::string_view federation_id,
                                                          std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationSharedSourceTypes(const std::vector<domain::SourceType>& rows,
                                                         std::string_view federation_id,
                                                         std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationSourceEudr(const std::vector<domain::Eudr>& rows, std::string_view federation_id,
                                                  std::string_view federation_name) = 0;
  // Marks this server's logyards that have copies, and those copies, as
  // changed now, the copies with the new company name, in one transaction.
  virtual Result<void> TouchFederationLogyardsName(std::string_view federation_id,
                                                   std::string_view federation_name) = 0;
  // The source's EUDR codes changed after `since` (all, deleted ones too,
  // for since <= 0), every row whatever its number.
  virtual Result<std::vector<domain::Eudr>> GetFederationSourceEudrForSync(std::string_view source_id,
                                                                           std::int64_t since) = 0;
  // The copies of sources under that federation id changed after `since`
  // (all for since <= 0), with their logger.
  virtual Result<std::vector<domain::Source>> GetSharedSources(std::string_view federation_id, std::int64_t since) = 0;
  // ---- Source EUDR codes and EUDR balance (sqlstore/eudr.cpp)
  // Stores a code (new id, both times now) and answers it without links.
  virtual Result<domain::Eudr> CreateSourceEudr(std::string_view source_id, std::string_view eudr_nr,
                                                double eudr_amount) = 0;
  // Rewrites number and amount of the live code of `e.ID` (updated_at now);
  // an unknown or deleted code is no error. Answers the ids, number, amount
  // and created_at as given with updated_at now.
  virtual Result<domain::Eudr> UpdateSourceEudr(const domain::Eudr& e) = 0;
  // Marks the code (live or not) and its live links deleted, one time for both.
  virtual Result<void> DeleteSourceEudr(std::string_view id) = 0;
  // The source's codes (only live ones with `live_only`), each number once:
  // the first row of each number compared trimmed and without case; rows
  // without a number are left out. No links.
  virtual Result<std::vector<domain::Eudr>> GetSourceEudr(std::string_view source_id, bool live_only) = 0;
  // The live licence and permit links of the codes, by code id.
  virtual Result<std::map<std::string, domain::EudrLinks>> GetAllEudrCodeRelations(
      const std::vector<std::string>& code_ids) = 0;
  // Makes the code's live single-kind links equal the wanted non-empty ids:
  // missing ones are added, unwanted ones end, the rest stay untouched. One
  // transaction with the code's links locked; answers the live links after.
  virtual Result<domain::EudrLinks> UpdateEudrCodeRelations(std::string_view code_id,
                                                            const std::vector<std::string>& license_ids,
                                                            const std::vector<std::string>& permit_ids) = 0;
  // The source's live numbers (own or mirror table), trimmed, each once
  // (without case), in first-seen order.
  virtual Result<std::vector<std::string>> GetSourceInvoiceEudr(std::string_view source_id, bool shared) = 0;
  // The source's declared volume minus what the logyard's live cargo with
  // live feedback naming EUDR numbers carried (each live assortment once).
  // `client_type` "federation" reads the mirror tables, anything else the own.
  virtual Result<double> GetSourceEudrBalance(std::string_view source_id, std::string_view logyard_id,
                                              std::string_view client_type) = 0;

  // ---- Peer map data (federation exports): since <= 0 every row, deleted
  // ones included; otherwise the rows updated or deleted after since.
  // The logyard copies under that federation id of sources marked shared,
  // plus every deleted copy (since > 0: updated, or deleted, after since).
  virtual Result<std::vector<domain::SourceLogyard>> GetAllFederationLogyards(std::string_view federation_id,
                                                                              std::int64_t since) = 0;
  // The cursor time of each of those copies for `since`, by id: its
  // deleted_at, or its updated_at when that is later and its source is shared.
  virtual Result<std::vector<std::tuple<std::string, std::int64_t>>> GetFederationLogyardCursorTimes(
      std::string_view federation_id, std::int64_t since) = 0;
  // The source specification copies under that federation id, of one source when
  // the id is not empty.
  virtual Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecificationsForSync(
      std::string_view source_id, std::string_view federation_id, std::int64_t since) = 0;
  // The forwarding copies under that federation id, of one logyard when the
  // id is not empty.
  virtual Result<std::vector<domain::SourceForwards>> GetFederationSourceForwardsForSync(std::string_view logyard_id,
                                                                                         std::string_view federation_id,
                                                                                         std::int64_t since) = 0;
  virtual Result<std::vector<domain::SourceType>> GetFederationTypes(std::int64_t since) = 0;

  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  // For sync (since <= 0 every row, deleted ones included; otherwise those
  // updated or deleted after since). The harvest copies of the source under
  // that federation id (an empty source id matches none); the own permits,
  // licences and certificate links of the non-empty source ids (no id makes
  // no query).
  virtual Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvestsForSync(std::string_view source_id,
                                                                                         std::string_view federation_id,
                                                                                         std::int64_t since) = 0;
  virtual Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermitsForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) = 0;
  virtual Result<std::vector<domain::SourceLicense>> GetFederationSourceLicensesForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) = 0;
  virtual Result<std::vector<domain::SourceCertificate>> GetFederationSourceCertificatesForSyncBulk(
      const std::vector<std::string>& source_ids, std::int64_t since) = 0;
};

}  // namespace vd::store
