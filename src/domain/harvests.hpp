#pragma once

// What a source yields and what its logyards hold: harvested volumes per
// specification, the felling forecast by tree species, the logyard
// assortment (harvested beside forwarded) and the logyard balance
// (forwarded against what route cargo reserved, loaded or delivered).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// One entry of volume (cubic metres, any sign) cut at a source for one of its
// specifications; entries can be corrected and deleted. `attribute_id` holds
// the source specification's id. `full_name` and `created_by_name` are
// filled by the list reads; the stamp only on rows read from the mirror.
struct SourceHarvests {
  std::string ID;
  std::string FullName;
  std::string SourceID;
  std::string AttributeID;  // column specification_id
  double Amount = 0;
  std::string CreatedBy;
  std::string CreatedByName;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using H = SourceHarvests;
    return vd::json::FieldList{
        json::field("id", &H::ID),
        json::field("full_name", &H::FullName),
        json::field("source_id", &H::SourceID),
        json::field("attribute_id", &H::AttributeID),
        json::field("amount", &H::Amount),
        json::field("created_by", &H::CreatedBy),
        json::field("created_by_name", &H::CreatedByName),
        json::field("federation_id", &H::FederationID, json::omitEmpty),
        json::field("federation_name", &H::FederationName, json::omitEmpty),
        json::field("created_at", &H::CreatedAt),
        json::field("updated_at", &H::UpdatedAt),
        json::field("deleted_at", &H::DeletedAt),
    };
  }
};

// The expected yield of a source for one tree species and assortment group.
// Forecasts stay on this server.
struct SourceFellingForecast {
  std::string ID;
  std::string SourceID;
  std::string Species;
  std::string SortimentuGrupa;
  std::string PapinetPrefix;
  std::int64_t Percentage = 0;
  double M3 = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using F = SourceFellingForecast;
    return vd::json::FieldList{
        json::field("id", &F::ID),
        json::field("source_id", &F::SourceID),
        json::field("species", &F::Species),
        json::field("sortimentu_grupa", &F::SortimentuGrupa),
        json::field("papinet_prefix", &F::PapinetPrefix),
        json::field("percentage", &F::Percentage),
        json::field("m3", &F::M3),
        json::field("created_at", &F::CreatedAt),
        json::field("updated_at", &F::UpdatedAt),
        json::field("deleted_at", &F::DeletedAt),
    };
  }
};

// One specification of a logyard's assortment: harvested at the whole source
// beside forwarded to this logyard. `reserved` stays 0 and `available`
// equals `forwarded` until a caller narrows the assortment.
struct LogyardAssortmentData {
  std::string Name;
  std::string SpecificationID;
  std::int64_t Length = 0;
  double Harvested = 0;
  double Forwarded = 0;
  double Reserved = 0;
  double Available = 0;

  static constexpr auto fields() {
    using D = LogyardAssortmentData;
    return vd::json::FieldList{
        json::field("name", &D::Name),           json::field("specification_id", &D::SpecificationID),
        json::field("length", &D::Length),       json::field("harvested", &D::Harvested),
        json::field("forwarded", &D::Forwarded), json::field("reserved", &D::Reserved),
        json::field("available", &D::Available),
    };
  }
};

// A logyard's assortment: one row per live specification of the source
// (null without any), the total forwarded over all rows, and warnings that
// callers narrowing the assortment may add.
struct LogyardAssortment {
  double Remaining = 0;
  double Forwarded = 0;
  std::optional<std::vector<LogyardAssortmentData>> Data;
  std::vector<std::string> Warnings;

  static constexpr auto fields() {
    using A = LogyardAssortment;
    return vd::json::FieldList{
        json::field("remaining", &A::Remaining),
        json::field("forwarded", &A::Forwarded),
        json::field("data", &A::Data),
        json::field("warnings", &A::Warnings, json::omitEmpty),
    };
  }
};

// One specification of a logyard balance, volumes in cubic metres rounded
// to three decimals. The papiNet codes are those of the attribute's product,
// filled for this server's own logyards only.
struct SourceBalance {
  std::string FullName;
  double Amount = 0;        // forwarded
  double Reserved = 0;      // planned on cargo not loaded yet
  double AmountLoaded = 0;  // loaded but not accepted, plus accepted
  double Balance = 0;       // forwarded minus taken away
  double BalanceReserved = 0;
  std::string Description;
  std::string PapinetCode;
  std::optional<std::vector<std::string>> PapinetAltCodes;

  static constexpr auto fields() {
    using B = SourceBalance;
    return vd::json::FieldList{
        json::field("full_name", &B::FullName),
        json::field("amount", &B::Amount),
        json::field("reserved", &B::Reserved),
        json::field("amount_loaded", &B::AmountLoaded),
        json::field("balance", &B::Balance),
        json::field("balance_reserved", &B::BalanceReserved),
        json::field("description", &B::Description),
        json::field("papinet_code", &B::PapinetCode),
        json::field("papinet_alt_codes", &B::PapinetAltCodes),
    };
  }
};

// One cargo assortment as the balance counts it: the planned, loaded and
// accepted volumes, -1 meaning not set.
struct BalanceAssortment {
  std::string ID;
  std::string SpecificationID;
  double Amount = 0;
  double AmountLoaded = -1;
  double AmountAccepted = -1;

  static constexpr auto fields() {
    using A = BalanceAssortment;
    return vd::json::FieldList{
        json::field("id", &A::ID),
        json::field("specification_id", &A::SpecificationID),
        json::field("amount", &A::Amount),
        json::field("amount_loaded", &A::AmountLoaded),
        json::field("amount_accepted", &A::AmountAccepted),
    };
  }
};

// A volume rounded to three decimals, halves away from zero.
double RoundVolume(double v);

// The volumes of one balance row: `forwarded` against the assortments of
// the row's specification (assortments of other specifications are skipped).
// An assortment not loaded yet reserves its planned volume; a loaded one
// without acceptance takes its loaded volume away; otherwise a positive
// accepted volume is taken away. Sums are rounded after the arithmetic.
void FillBalanceVolumes(SourceBalance& row, std::string_view specification_id, double forwarded,
                        const std::vector<BalanceAssortment>& assortments);

}  // namespace vd::domain
