#pragma once

// The route repository's reads of peers' feedback on cargo delivered to
// this server's destinations (sqlstore/peer_feedback.cpp);
// store/route_store.hpp says what each does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/clients.hpp"
#include "domain/feedback.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"

namespace vd::sqlstore::peer_feedback {

store::Result<std::unique_ptr<store::FeedbackRows>> GetSharedConnectedRoutesFeedback(
    mysql::Pool& db, std::string_view own_federation_id, const domain::Client& company,
    std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to);
store::Result<std::int64_t> GetSharedRouteFeedbackCreatedAt(mysql::Pool& db, std::string_view cargo_id);

}  // namespace vd::sqlstore::peer_feedback
