#pragma once

// Deliverable assortments of a logyard and of a warehouse destination, and
// the storing of peers' assortments answers.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/assortments.hpp"
#include "domain/harvests.hpp"
#include "domain/products.hpp"
#include "domain/sources.hpp"

namespace vd::store {
class ContractsStore;
class DestinationStore;
class FederationStore;
class ProductStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
class Harvests;
class Sources;

class Assortments {
 public:
  Assortments(store::SourceStore& sources_store, store::ContractsStore& contracts, store::ProductStore& products,
              store::DestinationStore& destinations, store::FederationStore& federation, Sources& sources,
              Harvests& harvests, FederationPull& peers);
  Assortments(const Assortments&) = delete;
  Assortments& operator=(const Assortments&) = delete;

  // The logyard a deliverable assortment is asked for: this server's own, or
  // a partner's from the mirror (`partner`).
  struct DeliverableLogyard {
    bool partner = false;
    domain::SourceLogyard logyard;
  };
  // Finds the logyard among the partners' mirror rows (any federation but
  // `own_federation_id`), else among the own rows, deleted ones included.
  // Errors: 404 "Logyard not found" (the partner test or the partner's row),
  // 400 "Bad request" (an own logyard that cannot be read, unknown included).
  std::expected<DeliverableLogyard, AppError> FindDeliverableLogyard(std::string_view logyard_id,
                                                                     std::string_view own_federation_id);
  // The logyard's assortment narrowed to the entries that the client's active
  // contracts allow at the destination, one listing per allowing line, with
  // one warning code when nothing qualifies. Partners' logyards are answered
  // from the mirror tables. Error: 400 "Bad request".
  std::expected<domain::LogyardAssortment, AppError> GetDeliverableAssortment(const DeliverableLogyard& l,
                                                                              std::string_view destination_id,
                                                                              std::string_view client_id);
  // The product attributes that the lines of the client's active contracts
  // allow at the destination, each once in first-met order; null when none.
  // A partner's destination reads the mirrored contracts. Error: 400 "Bad request".
  std::expected<std::optional<std::vector<domain::ProductAttribute>>, AppError> GetDeliverableWarehouseAttributes(
      std::string_view destination_id, std::string_view client_id);
  // Stores a peer's assortments answer list by list (the EUDR codes only with
  // `with_eudr`) as one transaction; the first failed list ends it with that
  // list's text, and nothing of the answer is stored.
  std::expected<void, std::string> StoreAssortmentsAnswer(const domain::AssortmentsAnswer& answer, bool with_eudr);

  // Pulls `endpoint` (an assortments request) from every peer and stores each
  // answer's lists into the mirrors, the EUDR codes only with `with_eudr`.
  // The first answer that does not decode (500 "Failed to parse response
  // data") or list that cannot be stored (500 with the list's text) ends the
  // storing; the answers stored before stay. Error also: 400 "Bad request" when
  // the peers cannot be listed.
  std::expected<void, AppError> pullAssortments(const std::string& endpoint, bool with_eudr);

  // What the client may deliver from the logyard to the destination: the
  // logyard found under this server's federation id (empty without an
  // identity), for a partner's logyard the peers' assortments of its source,
  // logyard and the client pulled first (with the EUDR codes), then
  // GetDeliverableAssortment. The first failure ends it with its error.
  std::expected<domain::LogyardAssortment, AppError> GetDestinationClientAssortment(std::string_view logyard_id,
                                                                                    std::string_view destination_id,
                                                                                    std::string_view client_id);
  // The peers' contract data of the client pulled first (no source, no
  // logyard, no EUDR codes), then GetDeliverableWarehouseAttributes. The
  // first failure ends it with its error.
  std::expected<std::optional<std::vector<domain::ProductAttribute>>, AppError> GetWarehouseDestinationClientAssortment(
      std::string_view destination_id, std::string_view client_id);

 private:
  store::SourceStore& sources_store_;
  store::ContractsStore& contracts_;
  store::ProductStore& products_;
  store::DestinationStore& destinations_;
  store::FederationStore& federation_;
  Sources& sources_;
  Harvests& harvests_;
  FederationPull& peers_;
};

}  // namespace vd::app
