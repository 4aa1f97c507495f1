#include "api/json_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "api/reply.hpp"
#include "domain/config.hpp"

namespace unit_api {

namespace json_stream_test {

struct Row {
  std::string name;
  double amount = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{vd::json::field("name", &Row::name), vd::json::field("amount", &Row::amount)};
  }
};

struct Report {
  std::string title;
  std::int64_t total = 0;
  std::vector<Row> rows;
  static constexpr auto fields() {
    return vd::json::FieldList{vd::json::field("title", &Report::title), vd::json::field("total", &Report::total),
                               vd::json::field("rows", &Report::rows)};
  }
};

// The server's connection: keeps what it was sent; `gone_after` pieces it
// reports the client gone.
class Sink : public vd::http::BodySink {
 public:
  bool send(int status, const vd::http::Headers&, std::string piece) override {
    statuses.push_back(status);
    sent += piece;
    ++pieces;
    return pieces < gone_after;
  }
  std::vector<int> statuses;
  std::string sent;
  int pieces = 0;
  int gone_after = 1 << 30;
};

std::vector<Row> rows(int n, bool poisoned_last = false) {
  std::vector<Row> out;
  for (int i = 0; i < n; ++i) out.push_back({"rinda <" + std::to_string(i) + "> " + std::string(100, 'z'), i * 0.5});
  if (poisoned_last && n > 0) out.back().amount = std::nan("");
  return out;
}

std::string bodyOf(vd::http::ResponseWriter& w, const Sink& sink) { return sink.sent + w.body(); }

}  // namespace json_stream_test

namespace jst = json_stream_test;

// Short or long, with or without a sink, list or record: the same bytes as
// writeJSON of the whole value.
TEST(JsonStream, WritesWhatWriteJsonWritesShortOrLong) {
  for (int n : {0, 1, 3, 2000}) {
    for (bool with_sink : {false, true}) {
      const auto list = jst::rows(n);
      vd::http::ResponseWriter whole;
      vd::api::writeJSON(whole, n == 0 ? std::optional<std::vector<jst::Row>>() : std::optional(list));
      vd::http::ResponseWriter whole_record;
      vd::api::writeJSON(whole_record, jst::Report{"pārskats", n, list});

      jst::Sink sink, record_sink;
      vd::http::ResponseWriter w, record;
      if (with_sink) {
        w.attachSink(&sink);
        record.attachSink(&record_sink);
      }
      vd::api::JsonStream list_stream(w, true);
      vd::api::JsonStream record_stream(record, jst::Report{"pārskats", n, {}});
      for (const auto& row : list) {
        EXPECT_TRUE(list_stream.add(row));
        EXPECT_TRUE(record_stream.add(row));
      }
      list_stream.finish();
      record_stream.finish();
      const std::string label = std::to_string(n) + (with_sink ? " with sink" : "");
      EXPECT_TRUE(jst::bodyOf(w, sink) == whole.body()) << label;
      EXPECT_TRUE(jst::bodyOf(record, record_sink) == whole_record.body()) << label;
      // Only a long answer goes in pieces, each about kJsonPiece long.
      EXPECT_EQ(sink.pieces > 0, with_sink && n == 2000) << label;
      if (sink.pieces > 0) {
        EXPECT_LT(sink.sent.size() / sink.pieces, 2 * vd::api::kJsonPiece);
      }
    }
  }
  vd::http::ResponseWriter empty_list;
  vd::api::JsonStream stream(empty_list);
  stream.finish();
  EXPECT_EQ(empty_list.body(), "[]\n");
}

TEST(JsonStream, ValueThatCannotBeEncodedFailsAShortAnswerAndCutsALongOne) {
  for (int n : {3, 2000}) {
    jst::Sink sink;
    vd::http::ResponseWriter w;
    w.attachSink(&sink);
    vd::api::JsonStream stream(w);
    bool went_on = true;
    for (const auto& row : jst::rows(n, true)) went_on = stream.add(row);
    EXPECT_FALSE(went_on);
    stream.finish();
    // As writeJSON while nothing was sent; cut short after.
    EXPECT_EQ(w.status(), n == 3 ? 500 : 200) << n;
    EXPECT_EQ(w.body(), n == 3 ? "Internal Server Error\n" : "") << n;
    EXPECT_EQ(w.aborted(), n == 2000) << n;
    EXPECT_EQ(sink.sent.empty(), n == 3) << n;
  }
}

TEST(JsonStream, FailureAnswersTheErrorUntilPiecesWentOut) {
  for (int n : {3, 2000}) {
    jst::Sink sink;
    vd::http::ResponseWriter w;
    w.attachSink(&sink);
    vd::api::JsonStream stream(w);
    for (const auto& row : jst::rows(n)) stream.add(row);
    stream.fail("Bad request", 400);
    stream.finish();
    if (n == 3) {
      EXPECT_EQ(w.status(), 400);
      EXPECT_EQ(w.body(), "Bad request\n");
      EXPECT_FALSE(w.aborted());
    } else {
      EXPECT_EQ(w.status(), 200);
      EXPECT_TRUE(w.aborted());
    }
  }
}

TEST(JsonStream, StopsOnceTheClientIsGone) {
  jst::Sink sink;
  sink.gone_after = 2;
  vd::http::ResponseWriter w;
  w.attachSink(&sink);
  vd::api::JsonStream stream(w);
  int added = 0;
  for (const auto& row : jst::rows(5000)) {
    if (!stream.add(row)) break;
    ++added;
  }
  EXPECT_TRUE(w.clientGone());
  EXPECT_EQ(sink.pieces, 2);
  EXPECT_LT(added, 5000);
  EXPECT_EQ(sink.statuses, (std::vector<int>{200, 200}));
}

// The places of answers in flight: per user and in all, given back when
// dropped.
TEST(StreamPlaces, CountPerUserAndInAll) {
  vd::api::StreamPlaces places([] { return vd::api::StreamPlaces::Caps{2, 3}; });
  auto a1 = places.take("a");
  auto a2 = places.take("a");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(places.take("a"));  // the user's two are taken
  auto b1 = places.take("b");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(places.take("b"));  // the server's three are taken
  EXPECT_FALSE(places.takeAny());
  a1 = vd::api::StreamPlace();
  EXPECT_TRUE(places.take("b"));  // taken and given back at once
  auto any = places.takeAny();
  EXPECT_TRUE(any);
  EXPECT_FALSE(places.take("a"));
  any = vd::api::StreamPlace();
  b1 = vd::api::StreamPlace();
  EXPECT_TRUE(places.take("a"));
}

// An answer whose handler took no place takes one of the server's when its
// first piece would go out; with none left it is 503 "Server busy" and
// nothing was sent, while an answer short enough to go out whole needs none.
TEST(StreamPlaces, LongAnswerWithoutAPlaceIsServerBusy) {
  auto& places = vd::api::StreamPlaces::process();
  places.readCapsFrom([] { return vd::api::StreamPlaces::Caps{1, 1}; });
  {
    vd::http::ResponseWriter held_by_handler;
    auto held = vd::api::takeStreamPlace(held_by_handler, "u");
    ASSERT_TRUE(held);
    vd::http::ResponseWriter refused;
    EXPECT_FALSE(vd::api::takeStreamPlace(refused, "v"));
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(refused.body(), "Server busy\n");

    for (int n : {3, 2000}) {
      jst::Sink sink;
      vd::http::ResponseWriter w;
      w.attachSink(&sink);
      vd::api::JsonStream stream(w);
      bool went_on = true;
      for (const auto& row : jst::rows(n)) went_on = went_on && stream.add(row);
      stream.finish();
      EXPECT_EQ(went_on, n == 3) << n;
      EXPECT_EQ(stream.cut(), n == 2000) << n;
      EXPECT_EQ(w.status(), n == 3 ? 200 : 503) << n;
      EXPECT_TRUE(sink.sent.empty()) << n;
      if (n == 2000) {
        EXPECT_EQ(w.body(), "Server busy\n");
      }
    }
    // The handler's own place carries its answer.
    jst::Sink sink;
    vd::http::ResponseWriter w;
    w.attachSink(&sink);
    vd::api::JsonStream stream(w, false, std::move(held));
    for (const auto& row : jst::rows(2000)) ASSERT_TRUE(stream.add(row));
    stream.finish();
    EXPECT_EQ(w.status(), 200);
    EXPECT_GT(sink.pieces, 0);
  }
  places.readCapsFrom([] {
    return vd::api::StreamPlaces::Caps{vd::domain::kDefaultMaxStreamedAnswersPerUser,
                                       vd::domain::kDefaultMaxStreamedAnswers};
  });
}

}  // namespace unit_api
