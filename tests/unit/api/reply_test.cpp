#include "api/reply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace unit_api {

namespace reply_test {

struct Item {
  std::string name;
  double amount = 0;
  std::optional<std::vector<int>> ids;
  std::vector<int> tags;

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

}  // namespace unit_api
