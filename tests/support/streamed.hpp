#pragma once

// A handler called in-process with a stand-in for the server's connection,
// so that an answer written as it is made (http::ResponseWriter::
// sendAsWritten) arrives in pieces, as a client would read it.
//
//   auto got = vd::testing::handlers::callStreamed(&vd::api::RouteClosing::getRoutes, "/api/fendo/routes/get", who);
//   EXPECT_GT(got.pieces, 1);

#include <string>
#include <utility>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "support/handlers.hpp"

namespace vd::testing::handlers {

struct Streamed {
  int status = 0;
  std::string body;  // every byte the client got, in order
  int pieces = 0;    // pieces sent while the answer was being made (0: written whole at the end)
  bool aborted = false;
};

class PieceSink : public vd::http::BodySink {
 public:
  bool send(int status, const vd::http::Headers&, std::string piece) override {
    status_ = status;
    sent_ += piece;
    ++pieces_;
    return true;
  }
  int status_ = 0;
  std::string sent_;
  int pieces_ = 0;
};

// A GET of the handler as `who`, with the path values of the route.
inline Streamed callStreamed(const Handler& handler, const std::string& target, const Caller& who,
                             std::vector<std::pair<std::string, std::string>> path_values = {}) {
  auto r = vd::http::Request::make("GET", target);
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + who.token);
  r->setPathValues(std::move(path_values));
  PieceSink sink;
  vd::http::ResponseWriter w;
  w.attachSink(&sink);
  handler(Env::get().api(), w, *r);
  return Streamed{sink.pieces_ > 0 ? sink.status_ : w.status(), sink.sent_ + w.body(), sink.pieces_, w.aborted()};
}

}  // namespace vd::testing::handlers
