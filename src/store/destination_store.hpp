#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/destinations.hpp"
#include "domain/federation.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/warehouses.hpp"
#include "store/copy_stamp.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of Delete while anything names the place.
inline constexpr std::string_view kDestinationInUse = "piegādes vieta tiek izmantota citur un to nevar izdzēst";
// The refusal of AddClient for a pair that is attached already.
// The refusal of switching a second warehouse EUDR code of one pair on.
inline constexpr std::string_view kWarehouseEudrActiveExists =
    "there is already an active EUDR code for this warehouse/client combination";
inline constexpr std::string_view kDestinationClientExists =
    "entry already exists for the given client and destination ID";

class DestinationStore {
 public:
  virtual ~DestinationStore() = default;

  // ---- Reads of own destinations (`destinations`)

  // The live destination of that id with its JSON columns decoded. No live
  // row is the no-rows error; a column that does not decode is the
  // decoder's error. Failures are also logged.
  virtual Result<domain::Destination> GetDestinationByID(std::string_view id) = 0;
  // Those of the ids that GetDestinationByID finds (a row that does not
  // decode left out), in no order.
  virtual Result<std::vector<domain::Destination>> GetDestinationsByIDs(const std::vector<std::string>& ids) = 0;
  // The distinct ids of the live destinations linked to the client by a
  // `destination_clients` row (live or not).
  virtual Result<std::vector<std::string>> GetDestinationsIDsByClientID(std::string_view client_id) = 0;
  // ---- Destinations: own places, their shared copies and client links
  //
  // The update of a destination, its deletion, and every write of its client
  // links run in a transaction that first takes the destination's row lock.
  // An update that changes the shared flag publishes or withdraws the links'
  // copies under that lock, and an attach decides under it whether it
  // publishes its link; so whichever comes first, the links' copies end as
  // the links stand.

  // Stores a new destination (new id, created and updated now) and, when it
  // is shared, its copy in `shared_destinations` under `home`, in one
  // transaction.
  virtual Result<domain::Destination> Create(const domain::Destination& d, const domain::Federation& home) = 0;
  // A failed Update: the cause, and whether it was the step of the links.
  struct SwitchedUpdateError {
    Error error;
    bool in_links = false;
  };
  // Rewrites the live own row named by `d.ID` (`created_at` as given, 0
  // keeping the stored one) and, in the same transaction, this server's copy
  // (id, `own_federation_id`): revived or inserted when shared, withdrawn
  // when not (without an own federation id no copy is touched). When the
  // stored flag differs from `d.Shared`, the client links' copies follow in
  // the same transaction, as AddSharedDestinationClients (under `home`) and
  // DeleteSharedDestinationClients do. No live row is the no-rows error.
  virtual std::expected<domain::Destination, SwitchedUpdateError> Update(const domain::Destination& d,
                                                                         const domain::Federation& home,
                                                                         std::string_view own_federation_id) = 0;
  // Refused with kDestinationInUse while a client link, contract line or
  // cargo (live or not) names the place; else marks the own row and every
  // mirror row of that id deleted (this server's copy, or the row of a
  // peer's place), in one transaction that counts under the lock.
  virtual Result<void> Delete(std::string_view id) = 0;
  virtual Result<std::vector<domain::Destination>> GetDestinations() = 0;
  // A live row of `shared_destinations` of any federation.
  virtual Result<domain::Destination> GetSharedDestinationByID(std::string_view id) = 0;
  // Those of the ids that GetSharedDestinationByID finds (a row that does
  // not decode left out), in no order.
  virtual Result<std::vector<domain::Destination>> GetSharedDestinationsByIDs(const std::vector<std::string>& ids) = 0;
  // The live destinations of every federation but `own_federation_id`.
  virtual Result<std::vector<domain::Destination>> GetSharedDestinations(std::string_view own_federation_id) = 0;
  // The federation's rows, deleted ones too; with since > 0 those updated or
  // deleted after it.
  virtual Result<std::vector<domain::Destination>> GetFederationDestinations(std::string_view federation_id,
                                                                             std::int64_t since) = 0;
  virtual Result<std::vector<domain::Destination>> GetDestinationsByClientID(std::string_view client_id) = 0;

  // The `shared` flag of an own destination; no row is the no-rows error.
  virtual Result<bool> DestinationShared(std::string_view id) = 0;
  // Publishes every client row of the destination (deleted ones too, each
  // with its own deleted_at) under `home`, in one transaction.
  virtual Result<void> AddSharedDestinationClients(std::string_view destination_id, const domain::Federation& home) = 0;
  // Marks every mirror client row of the destination deleted.
  virtual Result<void> DeleteSharedDestinationClients(std::string_view destination_id) = 0;

  // Attaches the client; refused with kDestinationClientExists while a live
  // row of the pair exists. The own destination row is locked for the check
  // and the insert, so simultaneous attaches leave one live row; an id that
  // is no own destination is the no-rows error. A destination shared as read
  // under that lock has the row copied to the mirror under `home`, which
  // the caller gives when it read the destination shared; without it the
  // attach is refused with kStampNeeded and stores nothing.
  virtual Result<domain::DestinationClient> AddClient(std::string_view destination_id, std::string_view client_id,
                                                      const std::optional<domain::Federation>& home) = 0;
  virtual Result<void> DeleteClient(std::string_view destination_id, std::string_view client_id) = 0;
  virtual Result<void> UpdateWarehouse(const domain::DestinationClient& c) = 0;
  virtual Result<void> UpdateDestinationCertificates(const std::vector<domain::Certificate>& certificates,
                                                     std::string_view destination_client_id) = 0;
  virtual Result<domain::DestinationClient> GetDestinationClientByDestiantioAndClientID(std::string_view destination_id,
                                                                                        std::string_view client_id) = 0;
  virtual Result<domain::DestinationClient> GetFederationDestinationClientByDestiantioAndClientID(
      std::string_view destination_id, std::string_view client_id) = 0;
  // The two reads above for many (destination id, client id) pairs at once,
  // by pair (those found), with their certificates.
  using ClientPair = std::pair<std::string, std::string>;
  virtual Result<std::map<ClientPair, domain::DestinationClient>> GetDestinationClientsByPairs(
      const std::vector<ClientPair>& pairs) = 0;
  virtual Result<std::map<ClientPair, domain::DestinationClient>> GetFederationDestinationClientsByPairs(
      const std::vector<ClientPair>& pairs) = 0;
  virtual Result<std::vector<domain::DestinationClient>> GetWarehouseClients(std::string_view destination_id) = 0;
  virtual Result<std::vector<domain::DestinationClient>> GetSharedWarehouseClients(std::string_view destination_id) = 0;
  virtual Result<std::vector<domain::DestinationClient>> GetAllWarehouseClientsFull() = 0;
  // The live links of the pairs, without certificates, by id: the first of
  // a pair is the one GetDestinationClientByDestiantioAndClientID reads.
  virtual Result<std::vector<domain::DestinationClient>> GetDestinationClientsOfPairs(
      const std::vector<domain::StockPair>& pairs) = 0;
  // ---- Clients of a destination and the destination-clients pull

  // The live clients attached to the destination, then `company` once for
  // each attachment of the company's id.
  virtual Result<std::vector<domain::Client>> GetDestinationClients(std::string_view destination_id,
                                                                    const domain::Client& company) = 0;
  // The live partners' clients attached to the destination by live mirror
  // rows, of every federation but `own_federation_id`.
  virtual Result<std::vector<domain::Client>> GetFederationSharedDestinationClients(
      std::string_view destination_id, std::string_view own_federation_id) = 0;
  // The mirror rows of the destination (every federation, deleted ones too);
  // with since > 0 those updated or deleted after it.
  virtual Result<std::vector<domain::DestinationClient>> GetSharedDestinationClientIDs(std::string_view destination_id,
                                                                                       std::int64_t since) = 0;
  // The `shared_clients` rows of the destination clients' client ids
  // (deleted ones too); with since > 0 those updated or deleted after it.
  virtual Result<std::vector<domain::Client>> GetFederationClientsByIDs(
      const std::vector<domain::DestinationClient>& clients, std::int64_t since) = 0;
  // The certificate rows of those destination clients (deleted ones too) as
  // certificates (client_id = the destination client); with since > 0 those
  // updated or deleted after it.
  virtual Result<std::vector<domain::Certificate>> GetWarehouseClientCertificates(
      const std::vector<std::string>& destination_client_ids, std::int64_t since) = 0;
  // Upserts of a peer's destination clients (each under its own stamp) and
  // warehouse-client certificates (under the given stamp) into the mirrors,
  // keyed by (id, federation id), in list order; the first failure ends the
  // list.
  virtual Result<void> UpdateFederationDestinationClients(const std::vector<domain::DestinationClient>& clients) = 0;
  virtual Result<void> UpdateFederationWarehouseClientsCertificates(
      const std::vector<domain::Certificate>& certificates, std::string_view federation_id,
      std::string_view federation_name) = 0;
  // ---- Warehouse destinations

  // The destinations with a live warehouse row: own ids first, then those
  // only the mirror names; each once.
  virtual Result<std::vector<std::string>> GetWarehouseDestinationIDs() = 0;
  // ---- Warehouse EUDR codes and balance (sqlstore/eudr.cpp)
  // Stores an inactive code of the invoice (new id, both times now).
  virtual Result<void> CreateWarehouseEudr(std::string_view warehouse_id, std::string_view client_id,
                                           std::string_view invoice_id, std::string_view eudr_nr,
                                           double eudr_amount) = 0;
  // Switches the invoice's live codes on or off and answers the flag read
  // back. The warehouse and client checked are those of the invoice's own
  // live code (the arguments name the request's pair and take no part):
  // switching on is refused with kWarehouseEudrActiveExists while any live
  // code of that pair is active. Check and switch run in one transaction
  // holding the pair's codes locked. An invoice without a live code fails
  // with "failed to fetch is_active: " and the no-rows error.
  virtual Result<bool> UpdateWarehouseEudrActiveByInvoice(std::string_view warehouse_id, std::string_view client_id,
                                                          std::string_view invoice_id, bool set_active) = 0;
  // The trimmed number of one live active code of the pair (own or mirror
  // table), or an empty list.
  virtual Result<std::vector<std::string>> GetActiveWarehouseEudr(std::string_view warehouse_id,
                                                                  std::string_view client_id, bool shared) = 0;
  // What is left of the active number: the live active codes booked on it
  // minus what the pair's live warehouse cargo took under exactly that
  // number (each live assortment once); 0 without an active number.
  virtual Result<double> GetWarehouseEudrBalance(std::string_view warehouse_id, std::string_view client_id,
                                                 bool shared) = 0;
  // ---- Warehouse invoices, their permits and licences (sqlstore/warehouses.cpp)

  // Stores the invoice, its lines (amounts and prices as typed) and its
  // certificate links in one transaction; a certificate id without a live
  // client certificate fails it with the no-rows error and nothing stays.
  virtual Result<domain::IncomingInvoice> CreateInvoice(const domain::WarehouseInvoiceRequest& request) = 0;
  // Adds one line with amount and price written as the numbers read from
  // them (toFloat64); a text that does not read stores nothing.
  virtual Result<domain::Attribute> AddWarehouseAssortmentData(const domain::Attribute& line) = 0;
  // The invoice's live lines in the table's order.
  virtual Result<std::vector<domain::Attribute>> GetWarehouseAssortment(std::string_view invoice_id) = 0;
  // The pair's live invoices, newest first, once per live EUDR code row,
  // each with its certificates.
  virtual Result<std::vector<domain::IncomingInvoice>> GetInvoices(std::string_view warehouse_id,
                                                                   std::string_view client_id) = 0;
  // The lines of those invoices of many pairs in one statement, in the
  // same order, each invoice's lines as GetWarehouseAssortment reads them.
  virtual Result<std::vector<domain::StockInvoiceLine>> GetStockInvoiceLines(
      const std::vector<domain::StockPair>& pairs) = 0;
  // The live client certificates of the invoice's live links, oldest link
  // first; none is no list.
  virtual Result<std::optional<std::vector<domain::Certificate>>> GetWarehouseInvoiceCertificates(
      std::string_view invoice_id) = 0;
  // Sets the invoice's number and its codes' number; an invoice without any
  // code gets an inactive one over the sum of its line amounts when the
  // number is not empty. Answers the invoice as stored afterwards.
  virtual Result<domain::IncomingInvoice> UpsertInvoiceAndEudr(std::string_view invoice_id, std::string_view invoice_nr,
                                                               std::string_view eudr_nr) = 0;
  // Marks the invoice, its lines, permits, certificate links and EUDR codes
  // deleted in one transaction; the failing step's message alone.
  virtual Result<void> DeleteWarehouseInvoice(std::string_view invoice_id) = 0;

  virtual Result<domain::WarehousePermit> CreateWarehouseFellingPermit(const domain::WarehousePermit& permit) = 0;
  // The row, deleted or not, without a file name.
  virtual Result<domain::WarehousePermit> GetWarehouseFellingPermitByID(std::string_view id) = 0;
  virtual Result<domain::WarehousePermit> UpdateWarehouseFellingPermit(const domain::WarehousePermit& permit) = 0;
  // Any failure is "nepareiza pieprasījuma forma".
  virtual Result<void> DeleteWarehouseFellingPermit(std::string_view id) = 0;
  // The invoice's live permits with their files' names; a missing file
  // record fails the list.
  virtual Result<std::vector<domain::WarehousePermit>> GetWarehousePermits(std::string_view invoice_id) = 0;
  virtual Result<domain::WarehouseLicense> CreateWarehouseLicense(const domain::WarehouseLicense& license) = 0;
  virtual Result<domain::WarehouseLicense> GetWarehouseLicenseByID(std::string_view id) = 0;
  // Answers `created_at` and `updated_at` as given.
  virtual Result<domain::WarehouseLicense> UpdateWarehouseLicense(const domain::WarehouseLicense& license) = 0;
  virtual Result<void> DeleteWarehouseLicense(std::string_view id) = 0;
  virtual Result<std::vector<domain::WarehouseLicense>> GetWarehouseLicenses(std::string_view invoice_id) = 0;
  // Upserts a peer's warehouse EUDR codes into the mirror under the given
  // stamp; `is_active` absent is stored as NULL.
  virtual Result<void> UpdateFederationWarehouseEudr(const std::vector<domain::Eudr>& codes,
                                                     std::string_view federation_id,
                                                     std::string_view federation_name) = 0;

  // ---- Shared federation name (sqlstore/federation_servers.cpp)
  // Marks every shared own destination changed (deleted ones too), then sets
  // federation_name and updated_at on the destination mirror's rows of that
  // federation id; a failure of the first step skips the second.
  virtual Result<void> TouchFederationDestinationsName(std::string_view federation_id,
                                                       std::string_view federation_name) = 0;

  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  // Every EUDR code of the pair, deleted ones and those without a number
  // included, oldest first; `is_active` always set.
  virtual Result<std::vector<domain::Eudr>> GetFederationWarehouseEudr(std::string_view warehouse_id,
                                                                       std::string_view client_id) = 0;
  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  // Peers' destinations under each record's own federation id and the given
  // name, with the record's deleted_at; the first failure ends the list.
  virtual Result<void> UpdateFederationDestinations(const std::vector<domain::Destination>& destinations,
                                                    std::string_view federation_id,
                                                    std::string_view federation_name) = 0;
};

}  // namespace vd::store
