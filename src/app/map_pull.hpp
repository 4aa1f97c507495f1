#pragma once
#include <optional>
#include <string>
namespace vd::app {
// Why a map-data pull ended early; the caller turns it into its answer.
struct MapPullFailure {
  enum class Kind { PeerList, Decode, Store } kind;
  std::string list;   // key of the failing list (Store only), e.g. "routes"
  std::string error;  // the store's error text
};
enum class MapPullLog { Map, Feedback };  // the feedback list logs a failed store with the bare error text
}  // namespace vd::app
