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

TEST(Reply, ValueThatCannotBeEncodedWritesNothing) {
  vd::http::ResponseWriter w;
  vd::api::writeJSON(w, reply_test::Item{"x", std::nan(""), std::nullopt, {}});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "");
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
