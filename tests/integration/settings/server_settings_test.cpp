// Appearance, e-mail server and security settings: changed in memory and
// written back to the configuration file; the `settings email` command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "support/smtp_sink.hpp"
#include "support/workdir.hpp"

namespace integration_settings {

using settings_test::LocalApp;

namespace server_settings_test {

// The configuration file as the server would read it.
vd::domain::ServerConfig fileConfig(const LocalApp& l) {
  vd::domain::ServerConfig cfg;
  // A failed decode is reported, but cfg is returned all the same, so the caller's own checks
  // still run.
  auto d = vd::json::decode(l.configText(), cfg);
  EXPECT_TRUE(d) << d.error();
  return cfg;
}

}  // namespace server_settings_test

using server_settings_test::fileConfig;

// Only the title is set in the given group; the colours left out end up as their defaults.
TEST(Appearance, ReplacesTheWholeGroupAndKeepsHtmlEscapesInTheFile) {
  LocalApp l;
  vd::domain::AppearanceSettings given;
  given.HeaderTitle = "A <b> & Co";
  ASSERT_TRUE(l.settings().UpdateAppearances(given));

  // Memory and file are checked separately. Memory holds the plain characters, the file holds the
  // escapes, and decoding the file gives the plain title again.
  const auto& mem = l.config().Get()->AppearanceSettings;
  EXPECT_EQ(mem.HeaderTitle, "A <b> & Co");
  EXPECT_EQ(mem.HeaderColor, "#212121");
  EXPECT_EQ(mem.ButtonColor, "#7E57C2");
  EXPECT_NE(l.configText().find(R"("header": "A \u003cb\u003e \u0026 Co")"), std::string::npos) << l.configText();
  EXPECT_EQ(fileConfig(l).AppearanceSettings.HeaderTitle, "A <b> & Co");
}

TEST(EmailServer, MaskKeepsThePasswordEmptyClearsItAndOtherFieldsAreReplaced) {
  // Starts with a stored password and a security mode other than the default, so the test can tell
  // a kept value from a reset one.
  LocalApp l({{"EmailSettings", {{"SMTPPassword", "\"s3cret\""}, {"ConnectionSecurity", "\"STARTTLS\""}}}});
  auto& settings = l.settings();
  // Fills every field except ConnectionSecurity, so each update also resets that one. The ASSERT
  // leaves only the lambda, and the loop below goes on after a failure.
  auto send = [&](std::optional<std::string> password) {
    vd::domain::EmailSettings e;
    e.SMTPUsername = "u@example.com";
    e.SMTPPassword = std::move(password);
    e.SMTPServer = "smtp.example.com";
    e.SMTPPort = "587";
    e.EnableSMTPAuth = false;
    ASSERT_TRUE(settings.UpdateEmailServer(e));
  };
  // Each row starts from the password left by the row before. The mask and a missing value both
  // keep s3cret, `new` replaces it, the mask then keeps `new`, and an empty string clears it.
  // Missing and empty are therefore different.
  struct Case {
    std::optional<std::string> sent;
    std::string stored;
  } cases[] = {
      {"********", "s3cret"}, {std::nullopt, "s3cret"},  // left out: kept as well
      {"new", "new"},         {"********", "new"},      {"", ""},
  };
  for (const auto& k : cases) {
    send(k.sent);
    EXPECT_EQ(l.config().Get()->EmailSettings.SMTPPassword, k.stored) << k.sent.value_or("<none>");
    EXPECT_EQ(fileConfig(l).EmailSettings.SMTPPassword, k.stored) << k.sent.value_or("<none>");
  }
  const auto e = fileConfig(l).EmailSettings;
  EXPECT_EQ(e.SMTPUsername, "u@example.com");
  EXPECT_EQ(e.SMTPServer, "smtp.example.com");
  EXPECT_EQ(e.SMTPPort, "587");
  EXPECT_EQ(e.ConnectionSecurity, "TLS");  // left out: back to its default
  EXPECT_EQ(e.EnableSMTPAuth, false);
}

TEST(EmailServer, FailedConnectionTestAnswers500WithTheMailClientsText) {
  const int port = vd::testing::freePort();  // nothing listens there
  // The port is text in the configuration, so the number gets its own JSON quotes.
  LocalApp l({{"EmailSettings",
               {{"SMTPServer", "\"127.0.0.1\""},
                {"SMTPPort", "\"" + std::to_string(port) + "\""},
                {"ConnectionSecurity", "\"\""}}}});
  auto r = l.settings().TestEmailServerConnection();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500);
  // The wording comes from the mail client and can vary, so the test only asks that there is some.
  EXPECT_FALSE(r.error().message.empty());
}

// The mails trust the certificates named by SSL_CERT_FILE; the connection
// test must check the server the same way.
TEST(EmailServer, ConnectionTestTrustsTheSameCertificatesAsTheMails) {
  vd::testing::SmtpSink sink(vd::testing::SmtpSink::Options{vd::testing::SmtpSink::Mode::Tls, "u@vd.test", "pw"});
  ASSERT_TRUE(sink.start()) << sink.error();
  // The login matches the user and password the sink was given, so the result depends on whether
  // its certificate is trusted.
  LocalApp l({{"EmailSettings",
               {{"SMTPServer", "\"localhost\""},
                {"SMTPPort", "\"" + std::to_string(sink.port()) + "\""},
                {"SMTPUsername", "\"u@vd.test\""},
                {"SMTPPassword", "\"pw\""},
                {"ConnectionSecurity", "\"TLS\""},
                {"EnableSMTPAuth", "true"}}}});
  const char* before = std::getenv("SSL_CERT_FILE");
  // The value is copied because setenv may invalidate the pointer from getenv. An empty optional
  // means the variable was not set, which differs from being set to an empty text.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("SSL_CERT_FILE", vd::testing::SmtpSink::caFile().c_str(), 1);
  // The connection test runs in this process, so it sees the variable just set.
  auto ok = l.settings().TestEmailServerConnection();
  // Restored before the result is judged: a failing ASSERT_TRUE returns at once and would leave
  // the sink's certificate file set for later tests.
  if (saved) {
    ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(*ok);
}

TEST(SecuritySettings, SessionLengthMustBeAWholeNumberOfDays) {
  LocalApp l;
  auto& settings = l.settings();
  // Both values differ from the defaults of 8 and true, so a policy written despite a refusal
  // would show.
  vd::domain::PasswordSettings policy;
  policy.PasswordMinLength = 12;
  policy.SpecialCharacters = false;

  // Only plain digits for a number of at least 1 pass. Signs, blanks, fractions and exponents are
  // refused, and so is the last value, which is too large for 64 bits.
  for (std::string bad : {"", "0", "-1", "+3", " 7", "7 ", "1.5", "abc", "1e3", "99999999999999999999"}) {
    auto r = settings.UpdateSecuritySettings(policy, bad);
    ASSERT_FALSE(r) << "'" << bad << "'";
    EXPECT_EQ(r.error().status, 400) << bad;
    EXPECT_EQ(r.error().message, "Bad request") << bad;
  }
  // The file still holds 30 days and a minimum length of 8, so a bad session length also stops the
  // policy sent with it.
  EXPECT_EQ(fileConfig(l).ServerSettings.SessionLengthInDays, "30");
  EXPECT_EQ(fileConfig(l).PasswordSettings.PasswordMinLength, 8);

  ASSERT_TRUE(settings.UpdateSecuritySettings(policy, "7"));
  const auto cfg = fileConfig(l);
  EXPECT_EQ(cfg.ServerSettings.SessionLengthInDays, "7");
  EXPECT_EQ(cfg.PasswordSettings.PasswordMinLength, 12);
  EXPECT_EQ(cfg.PasswordSettings.SpecialCharacters, false);
  EXPECT_EQ(cfg.PasswordSettings.UpperLowerCharacters, true);  // left out: its default
}

TEST(SettingsEmailCommand, ReplacesOnlyTheMailSettings) {
  vd::testing::WorkDir dir;
  // The header puts escaped characters outside the mail group, where the comparison below would
  // show any change in how they are written.
  dir.writeConfig({{"EmailSettings",
                    {{"SMTPServer", "\"old\""}, {"ConnectionSecurity", "\"STARTTLS\""}, {"EnableSMTPAuth", "false"}}},
                   {"AppearanceSettings", {{"header", "\"<Mine>\""}}}});
  // The snapshot is taken after a first run of the program, so a change found later comes from the
  // `settings email` command.
  ASSERT_EQ(vd::testing::runVerdane(dir.path(), {"config"}).exit_status, 0);
  const std::string before = dir.read("config/config.json");

  auto run = vd::testing::runVerdane(
      dir.path(), {"settings", "email", "--username", "u", "--password", "p", "--server", "s", "--port", "465"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string after = dir.read("config/config.json");

  // Everything outside the mail group is byte for byte the same.
  auto group = [](const std::string& text) {
    // Gives the start of the group and the position after its closing brace. The first `}` is the
    // right one because the group has no nested objects and no value here contains a brace.
    auto start = text.find("\"EmailSettings\": {");
    return std::make_pair(start, text.find('}', start) + 1);
  };
  auto [b0, b1] = group(before);
  auto [a0, a1] = group(after);
  // Without the group the start would be npos and the end would wrap around to 0, so the
  // comparisons below would look at the wrong text.
  ASSERT_NE(b0, std::string::npos);
  ASSERT_NE(a0, std::string::npos);
  // Each text is cut at its own positions, since the new values may change the length of the
  // group.
  EXPECT_EQ(before.substr(0, b0), after.substr(0, a0));
  EXPECT_EQ(before.substr(b1), after.substr(a1));

  vd::domain::ServerConfig cfg;
  ASSERT_TRUE(vd::json::decode(after, cfg));
  // The file had STARTTLS and false before. The command was given neither option, so both return
  // to their defaults, TLS and true.
  const auto& e = cfg.EmailSettings;
  EXPECT_EQ(e.SMTPUsername, "u");
  EXPECT_EQ(e.SMTPPassword, "p");
  EXPECT_EQ(e.SMTPServer, "s");
  EXPECT_EQ(e.SMTPPort, "465");
  EXPECT_EQ(e.ConnectionSecurity, "TLS");
  EXPECT_EQ(e.EnableSMTPAuth, true);

  // A username alone is not enough: the command fails with status 1 and leaves the file exactly as
  // the successful run wrote it.
  auto refused = vd::testing::runVerdane(dir.path(), {"settings", "email", "--username", "u"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(dir.read("config/config.json"), after);
}

}  // namespace integration_settings
