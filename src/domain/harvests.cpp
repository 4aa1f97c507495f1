/*
 * Turns the volumes of a source's cargo into the rounded figures of one balance row.
 */
#include "domain/harvests.hpp"

#include <cmath>

namespace vd::domain {

double RoundVolume(double v) { return std::round(v * 1000) / 1000; }

void FillBalanceVolumes(SourceBalance& row, std::string_view specification_id, double forwarded,
                        const std::vector<BalanceAssortment>& assortments) {
  double reserved = 0, loaded = 0, accepted = 0;
  for (const BalanceAssortment& a : assortments) {
    if (a.SpecificationID != specification_id) continue;
    if (a.AmountLoaded == -1) {
      reserved += a.Amount;
    } else if (a.AmountLoaded >= 0 && a.AmountAccepted == -1) {
      loaded += a.AmountLoaded;
    } else if (a.AmountAccepted > 0) {
      accepted += a.AmountAccepted;
    }
  }
  // With 10 forwarded, 3 planned, 2 loaded and 1.5 accepted, AmountLoaded is 3.5, Balance 6.5 and
  // BalanceReserved 3.5. The raw sums are subtracted, so rounding errors do not add up.
  row.Amount = RoundVolume(forwarded);
  row.Reserved = RoundVolume(reserved);
  row.AmountLoaded = RoundVolume(accepted + loaded);
  row.Balance = RoundVolume(forwarded - accepted - loaded);
  row.BalanceReserved = RoundVolume(forwarded - accepted - loaded - reserved);
}

}  // namespace vd::domain
