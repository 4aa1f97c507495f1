/*
 * Checks the status, body and headers that writeJSON and writeError leave in a ResponseWriter.
 * Each case makes one call on a fresh writer and reads the result back from it, with no server
 * involved. The last test first records a failure in a request scope, which can replace the error
 * passed to writeError.
 */
#include "api/reply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "platform/failure/failure.hpp"

namespace unit_api {

namespace reply_test {

struct Item {
  std::string name;
  double amount = 0;
  // Unset is written as null, while the empty tags vector is written as [], so the two stay
  // distinct for a client.
  std::optional<std::vector<int>> ids;
  std::vector<int> tags;

  // The order here is the order of the keys in the expected body.
  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("name", &Item::name),
        vd::json::field("amount", &Item::amount),
        vd::json::field("ids", &Item::ids),
        vd::json::field("tags", &Item::tags),
    };
  }
};

}  // namespace reply_test

TEST(Reply, JsonAnswerEscapesHtmlEndsWithNewlineAndSetsNoContentType) {
  vd::http::ResponseWriter w;
  vd::api::writeJSON(w, reply_test::Item{"<a&b>", 0.5, std::nullopt, {}});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"name\":\"\\u003ca\\u0026b\\u003e\",\"amount\":0.5,\"ids\":null,\"tags\":[]}\n");
  EXPECT_FALSE(w.sentHeaders().has("Content-Type"));
}

// NaN or infinity anywhere in the answer: a failure, never an empty 200.
TEST(Reply, ValueThatCannotBeEncodedIsAnsweredAsAFailure) {
  for (double amount : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    vd::http::ResponseWriter w;
    // The bad amount sits in the second item, after one that encodes, so the exact body check also
    // shows that no part of the array is left in the answer.
    vd::api::writeJSON(w, std::vector<reply_test::Item>{{"ok", 1, std::nullopt, {}}, {"x", amount, std::nullopt, {}}});
    EXPECT_EQ(w.status(), 500) << amount;
    EXPECT_EQ(w.body(), "Internal Server Error\n") << amount;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8") << amount;
  }
}

TEST(Reply, ErrorAnswerIsPlainTextWithNosniff) {
  vd::http::ResponseWriter w;
  vd::api::writeError(w, vd::app::AppError{"jums nav piešķirta pieeja šim resursam", 403});
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "jums nav piešķirta pieeja šim resursam\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
}

// After a read in the request that the database could not serve, a refusal
// or failure is answered as that failure; other answers, and requests whose
// reads were all served, keep theirs.
TEST(Reply, ErrorAfterAnUnservedReadIsThatFailure) {
  using vd::failure::Kind;
  struct Case {
    Kind met;
    int status;
    const char* message;
    int answered;
    const char* body;
  };
  // Busy turns 400, 403, 404 and 500 into 503 but leaves 401 and 409 alone. Failed turns 400 and
  // 404 into a generic 500, while an answer that is already 500 keeps its own text.
  const Case cases[] = {
      {Kind::busy, 400, "Bad request", 503, "Server busy\n"},
      {Kind::busy, 403, "no permission to access this resource", 503, "Server busy\n"},
      {Kind::busy, 404, "Not found", 503, "Server busy\n"},
      {Kind::busy, 500, "Error fetching destination details", 503, "Server busy\n"},
      {Kind::failed, 404, "Not found", 500, "Internal Server Error\n"},
      {Kind::failed, 400, "Nav atrasts", 500, "Internal Server Error\n"},
      {Kind::failed, 500, "Error fetching destination details", 500, "Error fetching destination details\n"},
      {Kind::busy, 401, "Not authorized", 401, "Not authorized\n"},
      {Kind::busy, 409, "E-pasts jau eksistē", 409, "E-pasts jau eksistē\n"},
      {Kind::none, 404, "Not found", 404, "Not found\n"},
  };
  for (const Case& c : cases) {
    // A new scope for each case keeps one recorded failure from reaching the next. It must be open
    // before record and still be open at writeError, which is not passed the failure.
    vd::failure::Scope request;
    vd::failure::record(c.met);
    vd::http::ResponseWriter w;
    vd::api::writeError(w, c.message, c.status);
    EXPECT_EQ(w.status(), c.answered) << c.status << " " << c.message;
    EXPECT_EQ(w.body(), c.body) << c.status << " " << c.message;
  }
}

}  // namespace unit_api
