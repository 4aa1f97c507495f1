#pragma once

// Harvesters assigned to sources, forwarders assigned to logyards, and what
// the machines' operators see of them.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/fleet.hpp"
#include "domain/sources.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// The machine type that forwards wood to logyards (domain::kMachineHarvester fells it).
inline constexpr std::string_view kMachineForwarder = "forwarder";

// An open source a forwarder works at, with the workable logyards it serves
// there (an empty list is written as []).
struct ForwarderSourceView {
  domain::Source Source;
  std::vector<SourceLogyard> Logyards;

  static constexpr auto fields() {
    using V = ForwarderSourceView;
    return vd::json::FieldList{
        json::field("source", &V::Source),
        json::field("logyards", &V::Logyards),
    };
  }
};

// The bodies of the assignment adds: the machine ids, in the order they are added.
struct SourceHarvestersBody {
  std::vector<std::string> Harvesters;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Harvesters", &SourceHarvestersBody::Harvesters)};
  }
};

struct SourceForwardersBody {
  std::vector<std::string> Forwarders;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Forwarders", &SourceForwardersBody::Forwarders)};
  }
};

}  // namespace vd::domain
