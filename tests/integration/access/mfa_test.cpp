// Two-factor codes over HTTP: the secret and its QR picture, switching the
// codes on and off, and sign-in with and without a code.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "fixture.hpp"
#include "platform/json/value.hpp"
#include "shared/mfa/mfa.hpp"

namespace integration_access {

namespace access_test {
namespace {

// Gives an empty string when the body is not JSON, the key is missing or its value is not a
// string, so the caller's own checks fail on it.
std::string field(const std::string& body, const char* key) {
  auto v = vd::json::parse(body);
  if (!v || !v->find(key) || !v->find(key)->asString()) return {};
  return *v->find(key)->asString();
}

// EVP_DecodeBlock counts padding as zero bytes, so each "=" takes one off the length: "TQ=="
// decodes to 3 bytes, of which 1 is kept.
std::string decodeBase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // padding
  out.resize(size);
  return out;
}

// What zbarimg (zbar-tools) reads from the picture.
std::string scanQr(const std::string& png) {
  const std::string path = vd::testing::tmpDir() + "/qr-" + vd::utils::NewID() + ".png";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it. The new id in the name keeps runs apart.
  std::ofstream(path, std::ios::binary) << png;
  std::string out;
  // Error output is discarded, so a missing zbarimg shows up as an empty result and fails the
  // comparison in the test.
  if (FILE* p = popen(("zbarimg --raw -q " + path + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  std::remove(path.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The code valid at the given Unix time in seconds; an earlier time gives an older code.
std::string code(const std::string& secret, std::int64_t at) { return vd::mfa::GenerateCode(secret, at).value(); }

// One user goes through the whole life of the codes, and each stage relies on the state the one
// before left behind, so the order matters. Client c stays signed in throughout and makes the
// changes; other clients try the sign-ins.
TEST(TwoFactor, GenerateEnableSignInDisable) {
  Env& env = Env::get();
  const std::string email = "mfa-" + vd::utils::NewID().substr(0, 8) + "@x.lv";
  env.addUser(email, "system_user");
  HttpClient c = env.client();
  ASSERT_EQ(Env::signIn(c, email).status, 200);

  auto generated = Env::sessionPost(c, "/api/users/mfa/generate");
  ASSERT_EQ(generated.status, 200) << generated.body;
  const std::string secret = field(generated.body, "secret");
  // 32 base32 characters of 5 bits each make a 160-bit secret.
  EXPECT_TRUE(std::regex_match(secret, std::regex("^[A-Z2-7]{32}$"))) << secret;
  const std::string png = decodeBase64(field(generated.body, "qr_code"));
  // Stops here on an empty picture, for which the substr below would throw. The letters "PNG" are
  // bytes 1 to 3 of the file signature.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(scanQr(png), "otpauth://totp/Verdane:" + email + "?secret=" + secret + "&issuer=Verdane");

  // Codes that cannot switch them on.
  struct Refused {
    // The first three have the wrong number of digits. The fourth is well formed but 90 seconds
    // old, three steps of 30 seconds back, and must get the same answer.
    std::string body;
    int status;
    std::string answer;
  } refused[] = {
      {R"({"Activate":true,"Token":"12345"})", 400, "Failed to enable MFA\n"},
      {R"({"Activate":true,"Token":"1234567"})", 400, "Failed to enable MFA\n"},
      {R"({"Activate":true,"Token":"12345678"})", 400, "Failed to enable MFA\n"},
      {R"({"Activate":true,"Token":")" + code(secret, now() - 90) + R"("})", 400, "Failed to enable MFA\n"},
      {"not json", 400, "Bad request\n"},
  };
  for (const Refused& r : refused) {
    auto answer = Env::sessionPost(c, "/api/users/mfa", r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
    EXPECT_EQ(answer.body, r.answer) << r.body;
  }
  // A stored secret alone must not demand a code at sign-in; only a successful activation does.
  EXPECT_EQ(Env::signIn(c, email).status, 200) << "codes must still be off";

  // Lower-case keys and blanks around the code are accepted.
  auto enabled =
      Env::sessionPost(c, "/api/users/mfa", R"({"activate":true,"token":" )" + code(secret, now()) + R"( "})");
  // An assertion, because the sign-ins below make sense only with the codes on.
  ASSERT_EQ(enabled.status, 200) << enabled.body;

  // An empty answer means that the body is not compared. The codes are computed when the table is
  // built, not when each request is sent.
  struct SignIn {
    const char* what;
    std::string code;
    int status;
    std::string answer;
  } sign_ins[] = {
      {"no code", "", 401, "provide_mfa_token\n"},
      {"current code", code(secret, now()), 200, ""},
      {"code of the step before", code(secret, now() - 30), 200, ""},
      {"stale code", code(secret, now() - 90), 401, "invalid token\n"},
      {"five digits", "12345", 401, "invalid token\n"},
  };
  for (const SignIn& s : sign_ins) {
    // A new client for each case, so that no cookies of an earlier sign-in are sent along.
    HttpClient fresh = env.client();
    auto r = Env::signIn(fresh, email, "pw", s.code);
    EXPECT_EQ(r.status, s.status) << s.what << ": " << r.body;
    if (!s.answer.empty()) {
      EXPECT_EQ(r.body, s.answer) << s.what;
    }
  }
  // A wrong password is never answered with the code prompt.
  HttpClient wrong = env.client();
  EXPECT_NE(Env::signIn(wrong, email, "nope").body, "provide_mfa_token\n");

  // {} switches the codes off without a code; the kept secret switches them on again.
  ASSERT_EQ(Env::sessionPost(c, "/api/users/mfa", "{}").status, 200);
  HttpClient plain = env.client();
  EXPECT_EQ(Env::signIn(plain, email).status, 200);
  ASSERT_EQ(
      Env::sessionPost(c, "/api/users/mfa", R"({"Activate":true,"Token":")" + code(secret, now()) + R"("})").status,
      200);
  HttpClient again = env.client();
  // The prompt shows that codes are required again, although no new secret was generated in
  // between.
  EXPECT_EQ(Env::signIn(again, email).body, "provide_mfa_token\n");

  // A new secret replaces the old one at once, codes staying on.
  auto renewed = Env::sessionPost(c, "/api/users/mfa/generate");
  ASSERT_EQ(renewed.status, 200);
  const std::string next = field(renewed.body, "secret");
  // With equal secrets the two sign-ins below would expect the same code to be both refused and
  // accepted.
  ASSERT_NE(next, secret);
  HttpClient old_app = env.client();
  // Both codes are made for the current time, so the secret is what separates the refusal here
  // from the success below.
  EXPECT_EQ(Env::signIn(old_app, email, "pw", code(secret, now())).status, 401);
  HttpClient new_app = env.client();
  EXPECT_EQ(Env::signIn(new_app, email, "pw", code(next, now())).status, 200);
}

}  // namespace
}  // namespace access_test

}  // namespace integration_access
