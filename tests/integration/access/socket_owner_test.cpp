// What a notification websocket asks at every ping: whether the session or
// token it was opened with still stands for the same active user.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/auth.hpp"
#include "app/hub.hpp"
#include "fixture.hpp"
#include "utils/token.hpp"

namespace integration_access {

namespace access_test {
namespace {

// Opens a socket owner with a real session or a stored token, applies one change, and asks
// SocketStillOwned whether the owner still stands. Each case makes its own user, so a deactivation
// in one does not reach the next. The owner holds the user id and either a session id or a token;
// the other field stays empty. Each case then asks again under a foreign user id, which must fail
// even where the session or token itself is still good.
TEST(SocketOwner, StandsWhileItsSessionOrTokenAndItsUserDo) {
  Env& env = Env::get();
  struct Case {
    std::string name;
    bool by_token;
    std::function<void(const std::string& user_id, const vd::app::SocketOwner& owner)> change;
    bool stands;
  } cases[] = {
      {"session as opened", false, [](const std::string&, const vd::app::SocketOwner&) {}, true},
      {"token as opened", true, [](const std::string&, const vd::app::SocketOwner&) {}, true},
      {"session ended", false,
       [&](const std::string&, const vd::app::SocketOwner& o) { ASSERT_TRUE(env.store().Auth->Delete(o.session_id)); },
       false},
      {"token deleted", true,
       [&](const std::string&, const vd::app::SocketOwner& o) {
         // The row stays and gets both marks at once, so this case does not show which of the two
         // ends the token.
         ASSERT_TRUE(env.db().exec("UPDATE user_tokens SET revoked = 1, deleted_at = 1 WHERE token = ?", o.token));
       },
       false},
      {"user deactivated (session)", false,
       [&](const std::string& id, const vd::app::SocketOwner&) {
         ASSERT_TRUE(env.db().exec("UPDATE users SET deactivated_at = 1 WHERE id = ?", id));
       },
       false},
      {"user deactivated (token)", true,
       [&](const std::string& id, const vd::app::SocketOwner&) {
         ASSERT_TRUE(env.db().exec("UPDATE users SET deactivated_at = 1 WHERE id = ?", id));
       },
       false},
  };
  for (const Case& k : cases) {
    const std::string email = vd::utils::NewID() + "@socket.lv";
    vd::app::SocketOwner owner;
    owner.user_id = env.addUser(email, "system_user");
    if (k.by_token) {
      owner.token = vd::utils::NewToken().value();
      ASSERT_TRUE(seed(env.db(), "user_tokens",
                       {{"id", vd::utils::NewID()},
                        {"token", owner.token},
                        {"user_id", owner.user_id},
                        {"created_at", 1},
                        {"updated_at", 1}}));
    } else {
      HttpClient c = env.client();
      ASSERT_EQ(Env::signIn(c, email).status, 200);
      // The cookie value of a real sign-in is also the key of the session in the store, which is
      // how the case of the ended session deletes it.
      owner.session_id = c.cookie("VDAUTH");
    }
    k.change(owner.user_id, owner);
    EXPECT_EQ(env.operations<vd::app::Auth>().SocketStillOwned(owner), k.stands) << k.name;
    // A session or token of another user never stands for this one.
    vd::app::SocketOwner other = owner;
    other.user_id = vd::utils::NewID();
    EXPECT_FALSE(env.operations<vd::app::Auth>().SocketStillOwned(other)) << k.name;
  }
}

}  // namespace
}  // namespace access_test

}  // namespace integration_access
