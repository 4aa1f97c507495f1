#pragma once

// What the cost reports look up for their rows, read for a batch of rows at
// a time with one statement per kind for what the report has not read yet,
// and kept for the report's later batches, misses and failures included:
// master data, a few thousand records at most whatever the rows, so that a
// report reads each kind a few times.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "domain/clients.hpp"
#include "domain/destinations.hpp"
#include "domain/rates.hpp"
#include "domain/reports.hpp"
#include "domain/sources.hpp"
#include "store/result.hpp"

namespace vd::app {

struct ReportLookups {
  // A destination from the own table, else the mirror, with the failure of
  // each read that failed (logged as the rows use it).
  struct Destination {
    std::optional<domain::Destination> found;
    std::string own_error;     // empty when the own table held it
    std::string shared_error;  // empty when found
    bool own_error_written = false;
  };
  std::map<std::string, Destination, std::less<>> destinations;
  std::map<std::string, store::Result<domain::Rate>, std::less<>> rates;
  // A warehouse client by (warehouse, client): the own row, else the mirror's.
  struct WarehouseClient {
    store::Result<domain::DestinationClient> own;
    store::Result<domain::DestinationClient> federation;
  };
  std::map<std::pair<std::string, std::string>, WarehouseClient> warehouse_clients;
  // A logyard by id: the own row, else a partner's (mirrored), and its source.
  struct Place {
    std::optional<domain::SourceLogyard> logyard;  // none: found in neither table
    bool mirrored = false;
    store::Result<domain::Source> source = std::unexpected(store::Error{});
  };
  std::map<std::string, Place, std::less<>> places;
  // Clients by id (suppliers, transporters): name and registration number,
  // or why they cannot be read.
  std::map<std::string, store::Result<domain::Client>, std::less<>> clients;
  // Users by id: "name lastname", or none when not found.
  std::map<std::string, std::optional<std::string>, std::less<>> drivers;
};

// About the bytes the look-ups hold, for the memory of a report between its
// batches.
std::size_t LookupBytes(const ReportLookups& lookups);

}  // namespace vd::app
