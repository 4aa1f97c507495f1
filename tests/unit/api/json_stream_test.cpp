#include "api/json_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/reply.hpp"
#include "app/app_error.hpp"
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

// A report without its total, which follows its rows.
struct Titled {
  std::string title;
  std::vector<Row> rows;
  static constexpr auto fields() {
    return vd::json::FieldList{vd::json::field("title", &Titled::title), vd::json::field("rows", &Titled::rows)};
  }
};

std::vector<Row> rows(int n, bool poisoned_last = false) {
  std::vector<Row> out;
  for (int i = 0; i < n; ++i) out.push_back({"rinda <" + std::to_string(i) + "> " + std::string(100, 'z'), i * 0.5});
  if (poisoned_last && n > 0) out.back().amount = std::nan("");
  return out;
}

// The rows, read a batch at a time; the batch that reaches `fail_at` (a row
// index) fails. Counts the batches read.
struct Source {
  std::vector<Row> all;
  std::size_t fail_at = SIZE_MAX;
  int batches = 0;
  std::unique_ptr<vd::api::Rows<Row>> rows() {
    std::vector<std::size_t> keys(all.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = i;
    return vd::utils::keyedBatches<std::size_t, Row, vd::app::AppError>(
        std::move(keys),
        [this](std::span<const std::size_t> batch) -> std::expected<std::vector<Row>, vd::app::AppError> {
          ++batches;
          std::vector<Row> out;
          for (std::size_t k : batch) {
            if (k >= fail_at) return std::unexpected(vd::app::AppError{"Bad request", 400});
            out.push_back(all[k]);
          }
          return out;
        });
  }
};

// The same rows whose keys are read when first needed: `key_reads` has the
// `at_most` of each read of the keys (0: all of them), and `held_at_all` the
// owner's places held when all were read.
struct LazySource {
  std::vector<Row> all;
  std::string owner;
  std::vector<std::size_t> key_reads;
  std::vector<std::int64_t> held_at_all;
  int batches = 0;
  std::unique_ptr<vd::api::Rows<Row>> rows() {
    return vd::utils::keyedBatches<std::size_t, Row, vd::app::AppError>(
        [this](std::optional<std::size_t> at_most) -> std::expected<std::vector<std::size_t>, vd::app::AppError> {
          key_reads.push_back(at_most.value_or(0));
          if (!at_most) held_at_all.push_back(vd::api::StreamPlaces::process().held(false, owner));
          std::vector<std::size_t> keys;
          for (std::size_t i = 0; i < all.size() && (!at_most || i < *at_most); ++i) keys.push_back(i);
          return keys;
        },
        [this](std::span<const std::size_t> batch) -> std::expected<std::vector<Row>, vd::app::AppError> {
          ++batches;
          std::vector<Row> out;
          for (std::size_t k : batch) out.push_back(all[k]);
          return out;
        });
  }
};

// What the client of a writer whose rest comes in pieces takes: the body the
// handler wrote, then each piece; `between` runs before each piece is made.
struct Taken {
  std::string body;
  int pieces = 0;
  bool failed = false;
};
Taken take(vd::http::ResponseWriter& w, const std::function<void(int)>& between = {}) {
  Taken t{w.body()};
  auto rest = w.takePieces();
  if (!rest) return t;
  for (;;) {
    if (between) between(t.pieces);
    std::string piece;
    auto step = rest->next(piece, vd::http::BodyPieces::kSmallest);
    ++t.pieces;
    t.body += piece;
    if (step == vd::http::BodyPieces::Step::More) continue;
    t.failed = step == vd::http::BodyPieces::Step::Failed;
    return t;
  }
}

vd::api::StreamOwner owner(const std::string& user) { return vd::api::StreamOwner{false, user, "GET /test"}; }

}  // namespace json_stream_test

namespace jst = json_stream_test;

// Short or long, made at once or in pieces, list or record: the same bytes as
// writeJSON of the whole value; only a long answer goes in pieces, each about
// kJsonPiece long, read in batches sized to make one.
TEST(JsonStream, WritesWhatWriteJsonWritesShortOrLong) {
  for (int n : {0, 1, 3, 2000}) {
    for (bool in_pieces : {false, true}) {
      const auto list = jst::rows(n);
      vd::http::ResponseWriter whole;
      vd::api::writeJSON(whole, n == 0 ? std::optional<std::vector<jst::Row>>() : std::optional(list));
      vd::http::ResponseWriter whole_record;
      vd::api::writeJSON(whole_record, jst::Report{"pārskats", n, list});

      jst::Source source{list}, record_source{list};
      vd::http::ResponseWriter w, record;
      if (in_pieces) {
        w.allowPieces();
        record.allowPieces();
      }
      vd::api::streamList(w, jst::owner("u"), source.rows(), true);
      vd::api::streamRecord(record, jst::owner("u"), jst::Report{"pārskats", n, {}}, record_source.rows());
      // The same record with its count after the list, known once it is made.
      jst::Source counted_source{list};
      vd::http::ResponseWriter counted;
      if (in_pieces) counted.allowPieces();
      vd::api::streamRecordThenCount(counted, jst::owner("u"), jst::Titled{"pārskats", {}}, "total",
                                     counted_source.rows());
      std::string counted_whole = whole_record.body();
      const std::string total = "\"total\":" + std::to_string(n) + ",";
      counted_whole.erase(counted_whole.find(total), total.size());
      counted_whole.insert(counted_whole.size() - 2, ",\"total\":" + std::to_string(n));
      const std::string label = std::to_string(n) + (in_pieces ? " in pieces" : "");
      const auto got = jst::take(w);
      EXPECT_TRUE(got.body == whole.body()) << label;
      EXPECT_TRUE(jst::take(record).body == whole_record.body()) << label;
      EXPECT_EQ(jst::take(counted).body, counted_whole) << label;
      EXPECT_EQ(got.pieces > 0, in_pieces && n == 2000) << label;
      if (got.pieces > 0) {
        EXPECT_LT(got.body.size() / static_cast<std::size_t>(got.pieces + 1), 2 * vd::api::kJsonPiece) << label;
        EXPECT_LT(source.batches, 3 * (got.pieces + 1)) << label;
      }
    }
  }
  vd::http::ResponseWriter empty_list;
  jst::Source none;
  vd::api::streamList(empty_list, jst::owner("u"), none.rows());
  EXPECT_EQ(empty_list.body(), "[]\n");
}

// A value that cannot be encoded, or a batch that fails: the answer writeJSON
// or writeError gives while nothing was sent; once pieces went out, the
// answer fails (the server then cuts the connection).
TEST(JsonStream, FailureAnswersTheErrorUntilPiecesWentOut) {
  struct Case {
    int rows;
    bool poisoned;
    std::size_t fail_at;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {3, true, SIZE_MAX, 500, "Internal Server Error\n"},
      {3, false, 2, 400, "Bad request\n"},
      {2000, true, SIZE_MAX, 200, nullptr},
      {2000, false, 1500, 200, nullptr},
  };
  for (const Case& c : cases) {
    jst::Source source{jst::rows(c.rows, c.poisoned), c.fail_at};
    vd::http::ResponseWriter w;
    w.allowPieces();
    vd::api::streamList(w, jst::owner("u"), source.rows());
    EXPECT_EQ(w.status(), c.status) << c.rows;
    const auto got = jst::take(w);
    if (c.body != nullptr) {
      EXPECT_EQ(got.body, c.body) << c.rows;
      EXPECT_EQ(got.pieces, 0) << c.rows;
    } else {
      EXPECT_TRUE(got.failed) << c.rows;
      EXPECT_GT(got.pieces, 0) << c.rows;
    }
  }
}

// A long answer holds its owner's place from its first piece to its end; an
// owner whose places are all held is 503 "Server busy" before anything is
// read beyond the first piece, while another user and any short answer are
// served. A place is given back when the answer is dropped (its reader gone).
TEST(StreamPlaces, ALongAnswerHoldsItsOwnersPlaceUntilItEnds) {
  auto& places = vd::api::StreamPlaces::process();
  places.readCapsFrom([] { return vd::api::StreamPlaces::Caps{1, 1, 1 << 30, 1 << 30}; });
  {
    jst::Source long_one{jst::rows(2000)};
    vd::http::ResponseWriter first;
    first.allowPieces();
    vd::api::streamList(first, jst::owner("u"), long_one.rows());
    EXPECT_EQ(first.status(), 200);
    auto rest = first.takePieces();
    ASSERT_TRUE(rest);
    EXPECT_EQ(places.held(false, "u"), 1);

    jst::Source again{jst::rows(2000)};
    vd::http::ResponseWriter refused;
    refused.allowPieces();
    vd::api::streamList(refused, jst::owner("u"), again.rows());
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(refused.body(), "Server busy\n");
    EXPECT_FALSE(refused.inPieces());

    for (const char* user : {"u", "v"}) {
      jst::Source short_one{jst::rows(3)};
      vd::http::ResponseWriter w;
      w.allowPieces();
      vd::api::streamList(w, jst::owner(user), short_one.rows());
      EXPECT_EQ(w.status(), 200) << user;
    }
    jst::Source other{jst::rows(2000)};
    vd::http::ResponseWriter served;
    served.allowPieces();
    vd::api::streamList(served, jst::owner("v"), other.rows());
    EXPECT_EQ(served.status(), 200);
    EXPECT_EQ(places.held(false, "v"), 1);
    jst::take(served);  // made to its end
    EXPECT_EQ(places.held(false, "v"), 0);

    rest.reset();  // its reader gone
    EXPECT_EQ(places.held(false, "u"), 0);
  }
  places.readCapsFrom([] { return vd::api::StreamPlaces::defaults(); });
}

// Whether an answer needs a place is told from at most one piece's worth of
// its keys: with its owner's places all held, a long answer is refused having
// read only those keys and no row, a short one is made from the keys read.
// With a place free, a long answer holds it before the rest of its keys is
// read.
TEST(StreamPlaces, ALongAnswerIsRefusedBeforeAnyWorkThatGrowsWithTheData) {
  auto& places = vd::api::StreamPlaces::process();
  places.readCapsFrom([] { return vd::api::StreamPlaces::Caps{1, 1, 1 << 30, 1 << 30}; });
  const std::size_t probe = vd::api::keysBeyondOnePiece<jst::Row>();
  ASSERT_LT(probe, 6000u);
  {
    auto held = places.take(jst::owner("u"), 0);
    ASSERT_TRUE(held);
    jst::LazySource long_one{jst::rows(6000), "u"};
    vd::http::ResponseWriter refused;
    refused.allowPieces();
    vd::api::streamList(refused, jst::owner("u"), long_one.rows());
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(long_one.key_reads, std::vector<std::size_t>{probe});
    EXPECT_EQ(long_one.batches, 0);

    jst::LazySource short_one{jst::rows(3), "u"};
    vd::http::ResponseWriter served;
    served.allowPieces();
    vd::api::streamList(served, jst::owner("u"), short_one.rows());
    EXPECT_EQ(served.status(), 200);
    EXPECT_FALSE(served.inPieces());
    EXPECT_EQ(short_one.key_reads, std::vector<std::size_t>{probe});
  }
  jst::LazySource long_one{jst::rows(6000), "u"};
  vd::http::ResponseWriter w;
  w.allowPieces();
  vd::api::streamList(w, jst::owner("u"), long_one.rows());
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(long_one.key_reads, (std::vector<std::size_t>{probe, 0}));
  EXPECT_EQ(long_one.held_at_all, std::vector<std::int64_t>{1});
  vd::http::ResponseWriter at_once;
  vd::api::writeJSON(at_once, jst::rows(6000));
  EXPECT_TRUE(jst::take(w).body == at_once.body());
  places.readCapsFrom([] { return vd::api::StreamPlaces::defaults(); });
}

// The memory of answers in production: past its share a new answer is
// refused, but an empty share always takes one; the peers' share is apart
// from the users'.
TEST(StreamPlaces, MemoryIsSharedApartBetweenUsersAndPeers) {
  vd::api::StreamPlaces places([] { return vd::api::StreamPlaces::Caps{10, 10, 3 << 20, 2 << 20}; });
  const vd::api::StreamOwner a{false, "a", ""}, b{false, "b", ""}, peer{true, "10.0.0.1", ""};
  auto big = places.take(a, 5 << 20);  // larger than the share, alone in it
  EXPECT_TRUE(big);
  EXPECT_FALSE(places.take(b, 1));
  EXPECT_TRUE(places.take(peer, 1 << 20));
  big = vd::api::StreamPlace();
  auto one = places.take(b, 2 << 20);
  EXPECT_TRUE(one);
  EXPECT_TRUE(places.take(a, 1 << 20));
  EXPECT_FALSE(places.take(a, (1 << 20) + 1));
}

}  // namespace unit_api
