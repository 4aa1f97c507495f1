#pragma once

// The stamp of the copies that a write publishes while their owner (a client,
// a source, a destination) is published: this server's federation id and the
// company's name. Whether the owner is published is decided by the write
// itself, under the owner's row lock, so its caller cannot know beforehand
// whether the stamp will be needed; it hands over what it has read, and
// reads the rest only when the write asks for it (kStampNeeded). A client's
// contracts and lines take a CopyStamp (the token's id is always read, the
// company's name only on demand); a source's and a destination's rows an
// optional domain::Federation, or the optional federation id of the copies
// they change, given when the caller read the owner shared:
//
//   store::CopyStamp stamp{token_id, std::nullopt};
//   auto done = store.Write(record, stamp);
//   if (!done && store::StampNeeded(done.error())) {
//     stamp.name = company name;
//     done = store.Write(record, stamp);   // asks no more
//   }
//
// A write refused so has written nothing.

#include <optional>
#include <string>
#include <string_view>

#include "store/result.hpp"

namespace vd::store {

struct CopyStamp {
  std::string id;                   // empty: this server has no federation id and publishes nothing
  std::optional<std::string> name;  // none: not read yet
};

inline constexpr std::string_view kStampNeeded = "the owner is published: its copies need this server's stamp";

inline Error stampNeeded() { return Error{std::string(kStampNeeded), 0}; }
inline bool StampNeeded(const Error& e) { return e.code == 0 && e.message == kStampNeeded; }

}  // namespace vd::store
