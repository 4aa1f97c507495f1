#pragma once

// Background tasks behind a barrier: an exception that escapes one run of a
// task ends that run only and is logged once at error level; the process and
// every other task go on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::tasks {

// Runs the body once; an exception is logged as "<name>: <what>". Returns the
// exception's text, or nothing when the body returned.
std::optional<std::string> RunGuarded(std::string_view name, const std::function<void()>& body);

// Runs the body once on a thread of its own, behind the same barrier. Returns
// false (logged) when no thread can be started.
bool Go(std::string name, std::function<void()> body);

}  // namespace vd::tasks
