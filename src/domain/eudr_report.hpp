#pragma once

// The EUDR balance report: per EUDR number the registered amount, the volume
// dispatched against it on delivered cargo, and what remains.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct ReportEudrBalance {
  std::string EudrNumber;
  double StartBalance = 0;
  double DispatchedVolume = 0;
  double Balance = 0;
  std::string EudrSourceName;

  static constexpr auto fields() {
    using B = ReportEudrBalance;
    return vd::json::FieldList{
        json::field("eudr_number", &B::EudrNumber),
        json::field("start_balance", &B::StartBalance),
        json::field("dispatched_volume", &B::DispatchedVolume),
        json::field("balance", &B::Balance),
        json::field("eudr_source_name", &B::EudrSourceName),
    };
  }
};

// An EUDR number compared as the report compares it: Unicode white space
// trimmed from both ends, then lower case letter by letter.
std::string normalizeEudr(std::string_view number);

// The volume a cargo line carried as the EUDR balances and this report count
// it: planned until loaded, loaded until accepted (-1 is not set).
double EudrCarriedVolume(double amount, double amount_loaded, double amount_accepted);

// One code with an amount: its number as stored and the name of the source
// or warehouse that carries it (empty when that one is not live).
struct EudrCodeAmount {
  std::string Number;
  double Amount = 0;
  std::string Name;
};

// One live assortment of a cargo whose feedback names EUDR numbers: the
// numbers as listed and the assortment's effective volume.
struct EudrDispatch {
  std::vector<std::string> Numbers;
  double Volume = 0;
};

// The report from the source codes and active warehouse codes (each in the
// order read) and the dispatches: the start of a number is the average of its
// source amounts plus the average of its warehouse amounts; a cargo naming one
// number takes its whole volume from it, one naming several shares the volume
// by the numbers' starts (numbers starting at 0 or below take no share).
// Sorted by number in byte order.
std::vector<ReportEudrBalance> EudrBalances(const std::vector<EudrCodeAmount>& source_codes,
                                            const std::vector<EudrCodeAmount>& warehouse_codes,
                                            const std::vector<EudrDispatch>& dispatches);

}  // namespace vd::domain
