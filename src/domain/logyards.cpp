/*
 * Picks a logyard's status label from an ordered table of flag and label pairs, so a logyard with
 * both Tails and Preparation set gives "Astes".
 */
#include "domain/logyards.hpp"

#include <utility>

namespace vd::domain {

std::string_view GetSourceLogyardStatus(const SourceLogyard& logyard) {
  const std::pair<bool, std::string_view> order[] = {
      {logyard.BranchForwardingComplete, "Zaru pieviešana pabeigta"},
      {logyard.ExportComplete, "Izvešana pabeigta"},
      {logyard.Inacessible, "Nevar piebraukt"},
      {logyard.Tails, "Astes"},
      {logyard.ForwardingComplete, "Pieviešana pabeigta"},
      {logyard.Preparation, "Sagatave"},
  };
  for (const auto& [set, label] : order)
    if (set) return label;
  // No flag set is a normal outcome, answered with an empty view.
  return {};
}

}  // namespace vd::domain
