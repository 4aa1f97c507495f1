#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "store/result.hpp"

namespace vd::domain {
struct AssortmentsAnswer;
struct DestinationClientsAnswer;
struct FederationMapData;
struct SourceLicense;
struct SourcePermit;
}  // namespace vd::domain

namespace vd::store {

// A list of a peer's answer that could not be stored: its place in the
// order the answer's lists are stored in (from 0), and why.
struct AnswerListFailure {
  std::size_t list = 0;
  Error error;
};
// Hears a list that failed, as it fails (its own rows already undone), and
// answers whether the answer goes on without them (true) or ends (false).
using AnswerListFailed = std::function<bool(const AnswerListFailure&)>;
using AnswerStored = std::expected<void, AnswerListFailure>;

// The database's clock as the answers that peers pull by cursor read it:
// its time now and the stamp of the oldest write still in flight that
// changes rows those answers hold (any server process on the database).
struct WriteClock {
  std::int64_t now = 0;
  std::optional<std::int64_t> oldest_in_flight;
  // The latest cursor an answer read after this may hand out: every row
  // stamped at or before it was committed before this was read. A write
  // that registers later stamps at `now` or after; the second's margin
  // keeps a write of this very second after the cursor.
  std::int64_t cursor() const {
    const std::int64_t bound = oldest_in_flight ? std::min(now, *oldest_in_flight) : now;
    return bound - 1;
  }
};

// The lists of each answer, in the order they are stored.
inline constexpr std::size_t kMapDataLists = 17;
inline constexpr std::size_t kAssortmentsLists = 15;
inline constexpr std::size_t kDestinationClientsLists = 4;

class FederationStore {
 public:
  virtual ~FederationStore() = default;
  // Stores a new identity token of this server (the address is not used).
  virtual Result<domain::FederationAccessToken> CreateAccessToken(std::string_view address, std::string_view token) = 0;
  // Registers a peer; the address is stored exactly as given.
  virtual Result<domain::FederationServer> CreateServer(std::string_view address, std::string_view token) = 0;
  // This server's identity: the oldest live, unrevoked token; none when there is none.
  virtual Result<std::optional<domain::FederationAccessToken>> GetAccessToken() = 0;
  // Every live, unrevoked token, oldest first (peers may present any of them).
  virtual Result<std::vector<domain::FederationAccessToken>> GetAccessTokens() = 0;
  // The live peers.
  virtual Result<std::vector<domain::FederationServer>> GetServers() = 0;

  // The clock of the answers peers pull by cursor, read in one statement
  // before the answer's first read of its rows.
  virtual Result<WriteClock> GetWriteClock() = 0;

  // ---- Pull cursors, one per (peer's local server id, endpoint text)
  // The cursor of the pair; 0 when the pair has none.
  virtual Result<std::int64_t> GetEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint) = 0;
  // Stores the cursor: a new row, or only last_synced_at and updated_at of
  // the pair's row (its id and created_at stay), with no place within a
  // second. One statement.
  virtual Result<void> UpsertEndpointLastSyncedAt(std::string_view server_id, std::string_view endpoint,
                                                  std::int64_t timestamp) = 0;
  // The place within the second after the cursor where the pair's last
  // stored answer stopped, as the peer named it; "" when none.
  virtual Result<std::string> GetEndpointResume(std::string_view server_id, std::string_view endpoint) = 0;
  // UpsertEndpointLastSyncedAt with that place ("" none).
  virtual Result<void> UpsertEndpointCursor(std::string_view server_id, std::string_view endpoint,
                                            std::int64_t timestamp, std::string_view resume) = 0;
  // Removes the cursors of the peer for these endpoint texts: their next
  // pulls ask from scratch.
  virtual Result<void> DeleteEndpointCursors(std::string_view server_id, const std::vector<std::string>& endpoints) = 0;

  // ---- Peer answers, each stored into the mirror tables as one transaction:
  // a reader sees the mirror as it was before the answer or with all of it,
  // never with some of its lists. The lists go in the order given, each by
  // the upsert of the owning repository's operation of the same name, with
  // the answer's federation id and name; a list without rows is skipped, and
  // an answer without rows opens no transaction. A list that fails is undone
  // alone and `failed` decides whether the answer goes on without it; when
  // the answer ends, nothing of it is stored and the list's failure is
  // returned. A failure that loses the transaction (the server rolled it
  // back) ends the answer whatever `failed` would say; one that broke a
  // deadlock first runs the whole answer again, three runs at most. A failed
  // commit is the failure of the last list with rows.

  // The map data (lists 0 to 16): transporters (UpdateFederationClients),
  // destinations, specifications, forwards, timbers, timbersAttributes,
  // logyards, sources, departments, route_cargo, route_cargo_assortments,
  // route_feedbacks (UpdateFederationRoutesFeedbacks), routes, rates, machines
  // (UpdateFederationTransporterCars), kpdc_answers, source_types
  // (UpdateFederationSharedSourceTypes).
  virtual AnswerStored UpdateFederationMapData(const domain::FederationMapData& answer,
                                               const AnswerListFailed& failed) = 0;
  // The assortments (lists 0 to 14): specifications, forwards, harvests,
  // contracts, shared consumer contract details, all departments, departments,
  // banks, all permits, all licences, forms, certificates, all source
  // certificates, certificate types and, with `with_eudr`, the EUDR codes.
  // The first failure ends the answer.
  virtual AnswerStored UpdateFederationAssortments(const domain::AssortmentsAnswer& answer, bool with_eudr) = 0;
  // The destination clients (lists 0 to 3): the destination-client links
  // (UpdateFederationDestinationClients), clients, client certificates
  // (UpdateFederationClientsCertificates) and warehouse client certificates.
  // An answer older than its place's withdrawal that this server holds
  // (the place's copy deleted after the answer's sync_timestamp) stores
  // nothing.
  virtual AnswerStored UpdateFederationDestinationClients(const domain::DestinationClientsAnswer& answer,
                                                          const AnswerListFailed& failed) = 0;
  // Permits, then licences (lists 0 and 1); the first failure ends the answer.
  virtual AnswerStored UpdateFederationLicensesAndPermits(const std::vector<domain::SourcePermit>& permits,
                                                          const std::vector<domain::SourceLicense>& licenses,
                                                          std::string_view federation_id,
                                                          std::string_view federation_name) = 0;
};

}  // namespace vd::store
