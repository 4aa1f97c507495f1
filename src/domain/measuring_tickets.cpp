/*
 * Spreads the volumes measured per papiNet code over a cargo's assortment lines. The answers are
 * first summed by code, then lines are grouped under the codes they carry, and each group splits
 * its volume by loaded amount. Volume of codes without a group goes to the lines still at zero,
 * which is why that step runs last.
 */
#include "domain/measuring_tickets.hpp"

#include <cmath>
#include <set>

namespace vd::domain {

namespace detail_measuring_tickets {

double loaded(const FeedbackAssortment& line) { return line.AmountLoaded < 0 ? 0 : line.AmountLoaded; }

double thousandths(double v) { return std::round(v * 1000) / 1000; }

// The share of `volume` for the member `loaded_volume` of a group of `n`
// members whose loaded volumes add up to `sum`.
double share(double volume, double loaded_volume, double sum, std::size_t n) {
  // A volume of 10 for a line loaded with 3 of 12 gives 2.5; when nothing in the group was loaded,
  // the members get equal parts.
  if (sum > 0) return volume * loaded_volume / sum;
  if (n == 1) return volume;
  return volume / static_cast<double>(n);
}

}  // namespace detail_measuring_tickets

void ShareMeasuredVolumes(std::vector<FeedbackAssortment>& lines, std::vector<TpAnswer>& answers) {
  namespace d = detail_measuring_tickets;
  std::map<std::string, double> measured;
  for (const TpAnswer& a : answers) measured[a.PapinetCode] += a.Amount;

  // The members (line indexes) of each code's group: primary codes first.
  std::map<std::string, std::vector<std::size_t>> groups;
  std::set<std::string> primary;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (measured.contains(lines[i].PapinetCode)) {
      groups[lines[i].PapinetCode].push_back(i);
      primary.insert(lines[i].PapinetCode);
    }
  }
  // Needs the finished primary set, since a code that is primary on any line is closed to
  // alternatives. A line may join several groups, and its shares add up.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& code : lines[i].PapinetAltCodes) {
      if (measured.contains(code) && !primary.contains(code)) groups[code].push_back(i);
    }
  }
  double unplaced = 0;
  for (const auto& [code, volume] : measured)
    if (!groups.contains(code)) unplaced += volume;

  std::vector<double> total(lines.size(), 0);
  for (const auto& [code, members] : groups) {
    double sum = 0;
    for (std::size_t i : members) sum += d::loaded(lines[i]);
    // Group keys come only from measured, so this lookup adds no entry.
    for (std::size_t i : members) total[i] += d::share(measured[code], d::loaded(lines[i]), sum, members.size());
  }
  std::vector<std::size_t> left_over;
  double left_over_sum = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (total[i] > 0) {
      // Rounded once, after the line's shares are summed; 10 over three equal lines gives 3.333
      // each, 9.999 together.
      lines[i].AmountAccepted = d::thousandths(total[i]);
    } else {
      // Also catches a group member whose share was zero because only the others were loaded.
      left_over.push_back(i);
      left_over_sum += d::loaded(lines[i]);
    }
  }
  for (std::size_t i : left_over) {
    lines[i].AmountAccepted = d::thousandths(d::share(unplaced, d::loaded(lines[i]), left_over_sum, left_over.size()));
  }
  for (TpAnswer& a : answers) {
    a.IsAccepted = groups.contains(a.PapinetCode) || (unplaced > 0 && !left_over.empty());
  }
}

}  // namespace vd::domain
