#pragma once

// A handler called in-process as the server calls it, so that an answer
// whose rest is made piece by piece (http::ResponseWriter::sendInPieces)
// arrives in pieces, as a client would read it; `between` runs before each
// piece is made (to change the data while an answer is being read).
//
//   auto got = vd::testing::handlers::callStreamed(&vd::api::RouteClosing::getRoutes, "/api/fendo/routes/get", who);
//   EXPECT_GT(got.pieces, 1);

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/json_stream.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "support/handlers.hpp"

namespace vd::testing::handlers {

struct Streamed {
  int status = 0;
  std::string body;  // every byte the client got, in order
  int pieces = 0;    // pieces made after the handler returned (0: written whole)
  bool aborted = false;
};

// A GET of the handler as `who`, with the path values of the route.
inline Streamed callStreamed(const Handler& handler, const std::string& target, const Caller& who,
                             std::vector<std::pair<std::string, std::string>> path_values = {},
                             const std::function<void(int piece)>& between = {}) {
  auto r = vd::http::Request::make("GET", target);
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + who.token);
  r->setPathValues(std::move(path_values));
  vd::http::ResponseWriter w;
  w.allowPieces();
  handler(Env::get().api(), w, *r);
  Streamed got{w.status(), w.body()};
  auto rest = w.takePieces();
  while (rest) {
    if (between) between(got.pieces);
    std::string piece;
    const auto step = rest->next(piece, vd::http::BodyPieces::kSmallest);
    ++got.pieces;
    got.body += piece;
    if (step == vd::http::BodyPieces::Step::More) continue;
    got.aborted = step == vd::http::BodyPieces::Step::Failed;
    rest.reset();
  }
  return got;
}

// Every place of the user among the answers in production, held until
// dropped: the user's next long answer is 503 "Server busy".
inline std::vector<vd::api::StreamPlace> holdPlaces(const std::string& user_id) {
  std::vector<vd::api::StreamPlace> held;
  const vd::api::StreamOwner owner{false, user_id, "GET /held"};
  for (auto p = vd::api::StreamPlaces::process().take(owner, 0); p;
       p = vd::api::StreamPlaces::process().take(owner, 0)) {
    held.push_back(std::move(p));
  }
  return held;
}

}  // namespace vd::testing::handlers
