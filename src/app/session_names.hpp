#pragma once

// Names a session stores for the browser's operating system and browser, and
// the handle under which the session list shows a session.

#include <string>
#include <string_view>

namespace vd::app {

// "Unknown" for a family the parser could not place ("Other"), the table's
// name for the families it knows, "" for every other family.
std::string_view SessionOsName(std::string_view os_family);
std::string_view SessionBrowserName(std::string_view browser_family);

// The opaque handle of a session in the session list: the lower-case
// SHA-256 hex of its id, so that the list never hands out session secrets.
std::string SessionHandle(std::string_view session_id);

}  // namespace vd::app
