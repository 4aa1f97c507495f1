// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <set>

#include "fixture.hpp"
#include "platform/json/value.hpp"

namespace integration_files {

namespace files_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;

// Writes the row directly, so `created` can lie at any time, also in the past. is_read is not
// given and takes the column's default. The id is returned even after a failed insert, which is
// recorded as a test failure.
std::string addNotification(const std::string& receiver, std::int64_t created, const std::string& message) {
  std::string id = vd::utils::NewID();
  auto r = seed(Env::get().db(), "notifications",
                {{"id", id},
                 {"sender", "sender-1"},
                 {"message", message},
                 {"receiver", receiver},
                 {"app", "app"},
                 {"notification_type", "kind"},
                 {"item_id", "item-1"},
                 {"created", created}});
  EXPECT_TRUE(r) << r.error().message;
  return id;
}

// A missing row or a failed query becomes -1 and so counts as not read.
bool isRead(const std::string& id) {
  return Env::get().db().scalar<std::int64_t>("SELECT is_read FROM notifications WHERE id = ?", id).value_or(-1) == 1;
}

TEST(Notifications, ListsTheLastSevenDaysNewestFirstWithTheWrittenKeysOnly) {
  std::string me;
  auto c = Env::get().signedIn("user", &me);
  // A user without notifications gets an empty array, not null, and the line feed belongs to the
  // body.
  EXPECT_EQ(c.get("/api/notifications/user-notifications").body, "[]\n");

  std::string older = addNotification(me, now() - 100, "older");
  std::string newer = addNotification(me, now() - 10, "newer");
  // 8 * 24 * 3600 is 691200 seconds, one day more than the 604800 of seven days, so this row must
  // stay out of the list.
  std::string old = addNotification(me, now() - 8 * 24 * 3600, "eight days");
  addNotification("someone-else", now(), "not mine");

  auto r = c.get("/api/notifications/user-notifications");
  ASSERT_EQ(r.status, 200);
  auto v = vd::json::parse(r.body);
  ASSERT_TRUE(v.has_value());
  const auto* list = v->asArray();
  ASSERT_NE(list, nullptr);
  // Two of the four rows remain: the old one and the one for another receiver are left out. The
  // assertion also guards the indexing below.
  ASSERT_EQ(list->size(), 2u);
  // The older row was inserted first, so an answer in the order of insertion would fail here.
  EXPECT_EQ(*(*list)[0].find("id")->asString(), newer);
  EXPECT_EQ(*(*list)[1].find("id")->asString(), older);
  std::vector<std::string> keys;
  for (const auto& [k, val] : *(*list)[0].asObject()) keys.push_back(k);
  // The comparison covers the order of the keys as well as their names. The columns
  // notification_type and item_id appear as type and item.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sender", "message", "receiver", "app", "type", "item", "is_read",
                                            "created"}));
  // The old row is only hidden.
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM notifications WHERE id = ?", old).value(), 1);
}

TEST(Notifications, MarksAndDeletesOnlyTheCallersOwn) {
  std::string me;
  auto c = Env::get().signedIn("user", &me);
  std::string mine = addNotification(me, now(), "mine");
  std::string theirs = addNotification("another-user", now(), "theirs");
  // The writing requests below send the value of the client's VDCSRF cookie back in this header.
  const vd::testing::HeaderList csrf{{"X-CSRF-TOKEN", c.cookie("VDCSRF")}};

  // A request with read false is answered with 200 and leaves the row unread.
  auto unread = c.put("/api/notifications/notifications", R"({"read":false,"id":[")" + mine + R"("]})", csrf);
  EXPECT_EQ(unread.status, 200);
  EXPECT_FALSE(isRead(mine));

  // One request names both rows. The caller's own is marked, and the other user's is passed over
  // without an error.
  auto read =
      c.put("/api/notifications/notifications", R"({"Read":true,"ID":[")" + mine + R"(",")" + theirs + R"("]})", csrf);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "");
  EXPECT_TRUE(isRead(mine));
  EXPECT_FALSE(isRead(theirs));

  // An empty list of ids is accepted, whereas a text in place of the boolean is refused with 400.
  EXPECT_EQ(c.put("/api/notifications/notifications", R"({"Read":true,"ID":[]})", csrf).status, 200);
  auto bad = c.put("/api/notifications/notifications", R"({"Read":"yes"})", csrf);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Bad request\n");

  // Deleting another user's row or an unknown id also answers 200, so the status does not tell
  // whether anything was deleted; the row counts do.
  EXPECT_EQ(c.post("/api/notifications/notifications/" + theirs, "", csrf).status, 200);
  EXPECT_EQ(c.post("/api/notifications/notifications/no-such-id", "", csrf).status, 200);
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM notifications WHERE id = ?", theirs).value(), 1);
  EXPECT_EQ(c.post("/api/notifications/notifications/" + mine, "", csrf).status, 200);
  EXPECT_EQ(Env::get().db().scalar<std::int64_t>("SELECT COUNT(*) FROM notifications WHERE id = ?", mine).value(), 0);
}

// A websocket client with a read time limit.
class WsClient {
 public:
  // Opens the handshake; `status` gets the HTTP status of a refused one (101 when accepted).
  WsClient(const std::string& cookie, const std::string& origin, int* status) : ws_(io_) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Env::get().port()));
    // connect() also opens the socket, so the native handle used below is valid only after it.
    ws_.next_layer().connect(ep);
    timeval tv{5, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The decorator runs inside handshake(), while the constructor's arguments are still alive, so
    // capturing them by reference holds. An empty cookie or origin leaves its header out
    // altogether instead of sending it blank.
    ws_.set_option(bws::stream_base::decorator([&](bws::request_type& req) {
      if (!cookie.empty()) req.set(beast::http::field::cookie, cookie);
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    bws::response_type res;
    beast::error_code ec;
    // With an error code passed in, a refusal does not throw: `res` then holds the server's answer
    // for the status, and open_ becomes false.
    ws_.handshake(res, "127.0.0.1:" + std::to_string(Env::get().port()), "/api/notifications/ws/notifications", ec);
    *status = static_cast<int>(res.result_int());
    open_ = !ec;
  }

  bool open() const { return open_; }
  // True means that the message was handed to the connection, not that the server accepted it; an
  // oversized message is sent successfully too.
  bool send(const std::string& text) {
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
    return !ec;
  }
  // The next frame's text, or nullopt when the connection ended or nothing came.
  std::optional<std::string> frame() {
    beast::flat_buffer buf;
    beast::error_code ec;
    // Reads one complete message, even if it was split over several websocket frames.
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  // Reads relayed messages (a frame may hold several, one per line) until
  // `wanted` arrives; false when the connection ended or went quiet first.
  bool waitFor(const std::string& wanted) {
    for (;;) {
      auto f = frame();
      if (!f) return false;
      std::size_t pos = 0;
      for (;;) {
        // Whole lines are compared, so a message holding a-ready and b-ready on two lines matches
        // either name but no part of one. The last line has no line feed and runs to the end.
        // Lines behind the match are dropped with the message, so a later call cannot find them.
        auto nl = f->find('\n', pos);
        if (f->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) == wanted) return true;
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
    }
  }
  // Registration with the hub follows the handshake: a client that got its
  // own message back is in the hub.
  bool joined(const std::string& name) { return send(name) && waitFor(name); }

 private:
  // Declared before ws_, which is constructed on it and has to be destroyed first.
  asio::io_context io_;
  bws::stream<asio::ip::tcp::socket> ws_;
  bool open_ = false;
};

// WsClient opens a connection of its own and knows nothing of the HttpClient's cookies, so the
// session is passed to it as a ready header value.
std::string sessionCookie(HttpClient& c) { return "VDAUTH=" + c.cookie("VDAUTH"); }

TEST(NotificationSocket, RefusesWithoutSessionAndFromAForeignOriginBeforeTheHandshake) {
  // The upgrade headers are complete, so a refusal of the requests that carry them comes from the
  // session or the origin and not from the handshake itself.
  const vd::testing::HeaderList handshake{{"Connection", "Upgrade"},
                                          {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto anonymous = Env::get().client();
  auto r = anonymous.get("/api/notifications/ws/notifications", handshake);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "Not authorized\n");

  auto c = Env::get().signedIn("user");
  auto foreign_headers = handshake;
  foreign_headers.emplace_back("Origin", "http://evil.example");
  // This client is signed in and sends the same headers as before plus Origin, so the 403 is owed
  // to the foreign origin.
  auto foreign = c.get("/api/notifications/ws/notifications", foreign_headers);
  EXPECT_EQ(foreign.status, 403);
  // The session is valid, but without the upgrade headers the request is no websocket handshake.
  auto plain = c.get("/api/notifications/ws/notifications");
  EXPECT_EQ(plain.status, 400);
}

TEST(NotificationSocket, RelaysEveryMessageToEveryClientAndDropsAnOversizedSender) {
  auto a = Env::get().signedIn("user");
  auto b = Env::get().signedIn("user");
  const std::string origin = "http://127.0.0.1:" + std::to_string(Env::get().port());
  int status = 0;
  WsClient wa(sessionCookie(a), origin, &status);
  ASSERT_TRUE(wa.open()) << status;
  // One client names this server's own origin and the other sends none; both are let in.
  WsClient wb(sessionCookie(b), "", &status);
  ASSERT_TRUE(wb.open()) << status;

  // Both must be in the hub before the first shared message, or one could miss it. Should the
  // other client's greeting arrive as well, waitFor() reads past it.
  ASSERT_TRUE(wa.joined("a-ready"));
  ASSERT_TRUE(wb.joined("b-ready"));

  // Line feeds become blanks and the ends are trimmed; the sender gets it too.
  ASSERT_TRUE(wa.send("  hello\nthere  "));
  EXPECT_TRUE(wa.waitFor("hello there"));
  EXPECT_TRUE(wb.waitFor("hello there"));

  // 512 bytes are still relayed; the 513 sent below are one too many and cost the sender its
  // connection.
  ASSERT_TRUE(wb.send(std::string(512, 'y')));
  EXPECT_TRUE(wa.waitFor(std::string(512, 'y')));
  EXPECT_TRUE(wb.waitFor(std::string(512, 'y')));

  ASSERT_TRUE(wa.send(std::string(513, 'z')));
  EXPECT_FALSE(wa.waitFor(std::string(513, 'z')));  // the sender's connection ends instead
  ASSERT_TRUE(wb.send("still here"));
  // Read with frame() and not with waitFor(), which would silently skip the oversized message if
  // it had been relayed. The very next message has to be this one.
  EXPECT_EQ(wb.frame(), std::optional<std::string>("still here")) << "the oversized message reaches no one";
}

}  // namespace
}  // namespace files_test

}  // namespace integration_files
