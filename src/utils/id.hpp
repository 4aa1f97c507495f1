#pragma once

// Record and session identifiers: random version-4 UUIDs.

#include <string>

namespace vd::utils {

// 32 lower-case hex digits without dashes; the 13th digit is 4 and the 17th
// one of 8, 9, a, b. The identifier of every stored record.
std::string NewID();

// The same kind of UUID in its 36-character dashed form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"): session ids and picture names.
std::string NewUUID();

}  // namespace vd::utils
