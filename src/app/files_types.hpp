#pragma once

// What the files area's members of `App` (app/ops_files.inc) name.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/notifications.hpp"
#include "domain/user.hpp"
#include "interfaces/projects/projects.hpp"
#include "shared/filestore/filestore.hpp"
#include "store/file_cache_store.hpp"

namespace vd::http {
class WebSocket;
}

namespace vd::app {
class Hub;
struct SocketOwner;  // app/hub.hpp
}
