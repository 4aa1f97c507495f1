#pragma once

// Forest sources (felling sites), their logyards (roadside stacks), and the
// two classifiers that sources name: seasons and source types.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/destinations.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// A felling site. The federation stamp is filled only on rows read from
// `shared_sources`; the logger lives in `source_loggers`.
struct Source {
  std::string ID;
  std::string Code;
  std::string Property;
  std::string CadastreNr;
  std::string SourceTypeID;
  std::string SeasonTypeID;
  std::string PaymentTypeID;
  std::string County;
  std::string Parish;
  std::string Supplier;    // column supplier_id
  std::string Department;  // column department_id
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::int64_t DateFinished = 0;  // 0 while the source is open
  bool Shared = false;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  std::string Logger;

  // A record of a partner's source, or this server's published copy of one.
  bool fromMirror() const { return !FederationID.empty() || !FederationName.empty(); }

  static constexpr auto fields() {
    using S = Source;
    return vd::json::FieldList{
        json::field("id", &S::ID),
        json::field("code", &S::Code),
        json::field("property", &S::Property),
        json::field("cadastre_nr", &S::CadastreNr),
        json::field("source_type_id", &S::SourceTypeID),
        json::field("season_type_id", &S::SeasonTypeID),
        json::field("payment_type_id", &S::PaymentTypeID),
        json::field("county", &S::County),
        json::field("parish", &S::Parish),
        json::field("supplier", &S::Supplier),
        json::field("department", &S::Department),
        json::field("date_from", &S::DateFrom),
        json::field("date_to", &S::DateTo),
        json::field("date_finished", &S::DateFinished),
        json::field("shared", &S::Shared),
        json::field("federation_id", &S::FederationID, json::omitEmpty),
        json::field("federation_name", &S::FederationName, json::omitEmpty),
        json::field("created_at", &S::CreatedAt),
        json::field("updated_at", &S::UpdatedAt),
        json::field("deleted_at", &S::DeletedAt),
        json::field("logger", &S::Logger),
    };
  }
};

// The body a source is created from: the source's own values, its logger
// and the company certificates to link to it.
struct SourceRequest {
  std::string Code;
  std::string Property;
  std::string CadastreNr;
  std::string SourceTypeID;
  std::string SeasonTypeID;
  std::string PaymentTypeID;
  std::string County;
  std::string Parish;
  std::string Supplier;
  std::string Logger;
  std::string Department;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::optional<std::vector<std::string>> Certificates;
  bool Shared = false;

  static constexpr auto fields() {
    using R = SourceRequest;
    return vd::json::FieldList{
        json::field("code", &R::Code),
        json::field("property", &R::Property),
        json::field("cadastre_nr", &R::CadastreNr),
        json::field("source_type_id", &R::SourceTypeID),
        json::field("season_type_id", &R::SeasonTypeID),
        json::field("payment_type_id", &R::PaymentTypeID),
        json::field("county", &R::County),
        json::field("parish", &R::Parish),
        json::field("supplier", &R::Supplier),
        json::field("logger", &R::Logger),
        json::field("department", &R::Department),
        json::field("date_from", &R::DateFrom),
        json::field("date_to", &R::DateTo),
        json::field("certificates", &R::Certificates),
        json::field("shared", &R::Shared),
    };
  }
};

// A roadside stack at a source. The federation stamp is filled only on rows
// read from `shared_source_logyards`; the short name is never stored.
struct SourceLogyard {
  std::string ID;
  std::string Name;
  std::string SourceID;
  std::string AssortmentID;
  std::string LastDriver;
  bool Preparation = false;
  bool ForwardingComplete = false;
  bool BranchForwardingComplete = false;
  bool Tails = false;
  bool ExportComplete = false;
  bool Inacessible = false;
  bool Extra = false;
  bool LimitedControl = false;
  bool Contract = false;
  bool Container = false;
  std::string DriverNotes;
  domain::Location Location;
  bool AccessRoad = false;
  std::optional<std::vector<WaypointGroup>> Waypoints;  // null when never given
  std::string FederationID;
  std::string FederationName;
  std::string FederationShortName;
  std::string Code;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using L = SourceLogyard;
    return vd::json::FieldList{
        json::field("id", &L::ID),
        json::field("name", &L::Name),
        json::field("source_id", &L::SourceID),
        json::field("assortment_id", &L::AssortmentID),
        json::field("last_driver", &L::LastDriver),
        json::field("preparation", &L::Preparation),
        json::field("forwarding_complete", &L::ForwardingComplete),
        json::field("branch_forwarding_complete", &L::BranchForwardingComplete),
        json::field("tails", &L::Tails),
        json::field("export_complete", &L::ExportComplete),
        json::field("inacessible", &L::Inacessible),
        json::field("extra", &L::Extra),
        json::field("limited_control", &L::LimitedControl),
        json::field("contract", &L::Contract),
        json::field("container", &L::Container),
        json::field("driver_notes", &L::DriverNotes),
        json::field("location", &L::Location),
        json::field("access_road", &L::AccessRoad),
        json::field("waypoints", &L::Waypoints),
        json::field("federation_id", &L::FederationID, json::omitEmpty),
        json::field("federation_name", &L::FederationName, json::omitEmpty),
        json::field("federation_short_name", &L::FederationShortName, json::omitEmpty),
        json::field("code", &L::Code),
        json::field("created_at", &L::CreatedAt),
        json::field("updated_at", &L::UpdatedAt),
        json::field("deleted_at", &L::DeletedAt),
    };
  }
};

// The season of a source; seasons stay on this server.
struct SourceSeason {
  std::string ID;
  std::string Name;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using S = SourceSeason;
    return vd::json::FieldList{
        json::field("id", &S::ID),
        json::field("name", &S::Name),
        json::field("created_at", &S::CreatedAt),
        json::field("updated_at", &S::UpdatedAt),
        json::field("deleted_at", &S::DeletedAt),
    };
  }
};

// The type of a source; the stamp is filled on partners' types only.
struct SourceType {
  std::string ID;
  std::string Name;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using T = SourceType;
    return vd::json::FieldList{
        json::field("id", &T::ID),
        json::field("name", &T::Name),
        json::field("federation_id", &T::FederationID, json::omitEmpty),
        json::field("federation_name", &T::FederationName, json::omitEmpty),
        json::field("created_at", &T::CreatedAt),
        json::field("updated_at", &T::UpdatedAt),
        json::field("deleted_at", &T::DeletedAt),
    };
  }
};

// What the logyard-name back-fill did: the local sources with live logyards
// it examined, the logyards renamed (or, in a dry run, that would be), and
// the sources whose renaming failed.
struct LogyardNameBackfillResult {
  int Sources = 0;
  int Renamed = 0;
  int Failed = 0;
};

}  // namespace vd::domain
