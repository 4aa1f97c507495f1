/*
 * Checks the mail code from both ends: the text it builds, compared as strings, and the SMTP
 * exchange, run against local sinks that keep what they receive. The builder tests undo the
 * encodings with decoders written here, so they compare decoded text without fixing where the
 * encoder cuts. The sending tests share three sinks started once for the suite: a test takes a
 * configuration aimed at one, changes the fields it is about, sends, and looks the mail up by
 * recipient. Recipients that are looked up must therefore differ across the whole suite.
 */
#include "shared/vdmail/vdmail.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "support/smtp_sink.hpp"

namespace unit_shared_vdmail {

namespace vdmail_test {
using namespace vd;
using namespace vd::vdmail;

using vd::testing::SinkMessage;
using vd::testing::SmtpSink;

// Shifts in 6 bits per character and takes out a byte as soon as 8 are waiting. For "TWFu", 'T' is
// 19 and 'W' is 22, so the buffer holds 1238 with 12 bits; 1238 >> 4 is 77, 'M', and 4 bits stay
// for the next byte. Expects only alphabet characters before the first '='.
std::string decodeBase64(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    buffer = buffer << 6 | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already written out remain above the wanted byte, so the mask has to drop them.
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  return out;
}

// Joins the "=?UTF-8?B?...?=" words of a header value back into its text.
std::string decodeWords(const std::string& value) {
  std::string out;
  // The opening mark is 10 characters long, hence the offsets. Base64 has no '?', so the next "?="
  // ends the word. Text outside encoded words, such as the folding between two of them, is
  // skipped, and a value without such words gives an empty string.
  for (std::size_t pos = 0; (pos = value.find("=?UTF-8?B?", pos)) != std::string::npos;) {
    std::size_t end = value.find("?=", pos + 10);
    EXPECT_LE(end + 2 - pos, 75u) << "an encoded word is at most 75 characters";
    out += decodeBase64(value.substr(pos + 10, end - pos - 10));
    pos = end + 2;
  }
  return out;
}

TEST(MailMessage, HeaderLinesOfAnHtmlMail) {
  // The space at the end of the subject is kept. Of the three extra newlines the first ends the
  // headers and the other two already belong to the body, which is why a delivered body starts
  // with two empty lines.
  EXPECT_EQ(BuildHtmlMessage("Password reset ", "<p>x</p>"),
            "Subject: Password reset \n"
            "MIME-version: 1.0;\n"
            "Content-Type: text/html; charset=\"UTF-8\";\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n\n\n"
            "<p>x</p>");
}

TEST(MailMessage, SubjectsThatAreNotPlainAsciiAreEncoded) {
  // Three reasons to encode: a letter outside ASCII, a line break that would otherwise start a
  // header of its own, and a text too long for one encoded word.
  for (const std::string& subject :
       {std::string("Paroles maiņa"), std::string("Hi\r\nBcc: victim@example.lv"),
        std::string(30, 'x') + "ļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļļ" + std::string(30, 'y')}) {
    std::string encoded = EncodeHeaderText(subject);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    for (std::size_t nl = encoded.find('\n'); nl != std::string::npos; nl = encoded.find('\n', nl + 1))
      EXPECT_EQ(encoded[nl + 1], ' ') << "only folding line breaks";
    EXPECT_EQ(decodeWords(encoded), subject);
    // Words are cut between characters, so each decodes to whole UTF-8 characters.
    for (std::size_t pos = 0; (pos = encoded.find("=?UTF-8?B?", pos)) != std::string::npos; ++pos) {
      std::string word = decodeBase64(encoded.substr(pos + 10, encoded.find("?=", pos + 10) - pos - 10));
      // UTF-8 continuation bytes have the form 10xxxxxx. Had a cut split "ļ" (C4 BC), the next
      // word would begin with BC, and BC & C0 is 80.
      EXPECT_NE(static_cast<unsigned char>(word.front()) & 0xC0, 0x80u);
    }
  }
}

TEST(MailMessage, OverlongBodyLinesGoQuotedPrintable) {
  // The first line is 1510 bytes, beyond the 998 that mail standards allow. The literal '=' checks
  // that the escape sign is itself escaped.
  const std::string html = "<p>" + std::string(1500, 'a') + "=ā</p>\n<p>b</p>";
  std::string msg = BuildHtmlMessage("s", html);
  ASSERT_NE(msg.find("Content-Transfer-Encoding: quoted-printable\n"), std::string::npos);
  std::string body = msg.substr(msg.find("\n\n\n\n") + 4);
  std::string decoded;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // An '=' at a line end is a soft break that adds nothing to the text. Any other '=' is
    // followed by two hex digits, so "=3D" gives '='; i moves on by 2 here and by 1 in the loop
    // head.
    if (body[i] == '=' && body[i + 1] == '\n') {
      ++i;
    } else if (body[i] == '=') {
      decoded += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += body[i];
    }
  }
  EXPECT_EQ(decoded, html);
  std::size_t longest = 0, run = 0;
  // The run starts again at each newline. The '=' of a soft break counts towards the 76 characters
  // allowed.
  for (char c : body) run = c == '\n' ? 0 : run + 1, longest = std::max(longest, run);
  EXPECT_LE(longest, 76u);
}

TEST(MailMessage, AddressesAndLoopbackHosts) {
  for (const char* good : {"a@b.lv", "first.last+tag@mail.example.lv"}) EXPECT_TRUE(IsValidAddress(good)) << good;
  // Besides malformed addresses this refuses display names, angle brackets, lists and line breaks,
  // so one string can name only one bare recipient.
  for (const char* bad : {"", "a", "@b.lv", "a@", "a@b@c", "a b@c.lv", "a@b.lv\r\nBcc: x@y.lv", "<a@b.lv>",
                          "A <a@b.lv>", "a@b.lv,c@d.lv"})
    EXPECT_FALSE(IsValidAddress(bad)) << bad;
  // The whole of 127.x.x.x counts as loopback, as does IPv6 in brackets, while a name that merely
  // begins with "localhost" does not.
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"localhost.example.lv", "10.0.0.1", "128.0.0.1", "::2", "mail.example.lv"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// One sink per security mode for the whole suite; each test tells its mails
// apart by recipient.
class SmtpSending : public ::testing::Test {
 protected:
  static inline std::unique_ptr<SmtpSink> plain, starttls, tls;

  // The login given to the sinks has to match the one in config(), or each test that authenticates
  // fails.
  static void SetUpTestSuite() {
    plain = std::make_unique<SmtpSink>(SmtpSink::Options{SmtpSink::Mode::Plain, "sender@vd.lv", "pw"});
    starttls = std::make_unique<SmtpSink>(SmtpSink::Options{SmtpSink::Mode::StartTls, "sender@vd.lv", "pw"});
    tls = std::make_unique<SmtpSink>(SmtpSink::Options{SmtpSink::Mode::Tls, "sender@vd.lv", "pw"});
    for (auto* sink : {plain.get(), starttls.get(), tls.get()}) ASSERT_TRUE(sink->start()) << sink->error();
  }
  static void TearDownTestSuite() {
    plain.reset();
    starttls.reset();
    tls.reset();
  }

  // Needs a started sink, since the port is read from it. The CA file lets the client accept the
  // sink's certificate, and the time limits are generous so that only tests that shorten them run
  // into them.
  static SMTPConfig config(const SmtpSink& sink, std::string security, bool auth = true) {
    SMTPConfig c;
    c.ConnectionSecurity = std::move(security);
    c.Server = "localhost";
    c.Port = std::to_string(sink.port());
    c.Username = "sender@vd.lv";
    c.Password = "pw";
    c.EnableSMTPAuth = auth;
    c.ca_file = SmtpSink::caFile().string();
    c.connect_timeout = std::chrono::seconds(5);
    c.timeout = std::chrono::seconds(20);
    return c;
  }

  // Matches mails whose only recipient is rcpt, so one with a second recipient is not found. The
  // result is empty when nothing arrived.
  static std::vector<SinkMessage> to(const SmtpSink& sink, const std::string& rcpt) {
    std::vector<SinkMessage> out;
    for (auto& m : sink.messages())
      if (m.rcpt_to == std::vector<std::string>{rcpt}) out.push_back(std::move(m));
    return out;
  }
};

TEST_F(SmtpSending, DeliversInEveryMode) {
  struct Case {
    SmtpSink* sink;
    std::string security;
    bool auth;
    bool want_tls;
  };
  const std::vector<Case> cases = {
      {plain.get(), "", false, false},
      {plain.get(), "tls", true, false},  // not "TLS": stays plain; AUTH allowed to this machine
      {starttls.get(), "STARTTLS", true, true},
      {tls.get(), "TLS", true, true},
  };
  // A line holding a single dot ends the data phase of SMTP, so the sender has to double leading
  // dots and the receiver has to remove them again. Without that the mail would stop at the third
  // line.
  const std::string html = "<p>Sveiki, ģimene!</p>\n.a line that starts with a dot\n.\n<p>end</p>";
  int n = 0;
  for (const auto& c : cases) {
    // Two cases use the plain sink, so a fixed recipient would find two mails in the second of
    // them.
    const std::string rcpt = "user" + std::to_string(++n) + "@example.lv";
    auto sent = SendEmail(config(*c.sink, c.security, c.auth), rcpt, BuildHtmlMessage("Paroles maiņa ", html));
    ASSERT_TRUE(sent) << c.security << ": " << sent.error();
    auto got = to(*c.sink, rcpt);
    ASSERT_EQ(got.size(), 1u) << c.security;
    const SinkMessage& m = got[0];
    // The configuration names no separate sender: the username serves as envelope sender and in
    // the From header.
    EXPECT_EQ(m.mail_from, "sender@vd.lv");
    EXPECT_EQ(m.tls, c.want_tls) << c.security;
    EXPECT_EQ(m.auth, c.auth ? "sender@vd.lv" : "") << c.security;
    EXPECT_EQ(m.header("From"), "<sender@vd.lv>");
    EXPECT_EQ(m.header("To"), "<" + rcpt + ">");
    EXPECT_EQ(decodeWords(m.header("Subject")), "Paroles maiņa ");
    EXPECT_FALSE(m.header("Date").empty());
    EXPECT_EQ(m.header("Content-Type"), "text/html; charset=\"UTF-8\";");
    // Finding the text at position 0 means the data starts with it. BuildHtmlMessage begins at
    // Subject, so these two headers are added while sending.
    EXPECT_EQ(m.data.rfind("From: <sender@vd.lv>\r\nTo: <" + rcpt + ">\r\n", 0), 0u) << m.data;
    EXPECT_EQ(m.body(), "\r\n\r\n<p>Sveiki, ģimene!</p>\r\n.a line that starts with a dot\r\n.\r\n<p>end</p>\r\n")
        << "line ends are CR LF and leading dots survive";
  }
}

TEST_F(SmtpSending, CredentialsNeverGoOutInClear) {
  // A plain session to another machine refuses before connecting.
  for (const std::string security : {"", "tls", "none"}) {
    // Authentication is on by default in config(), so there are credentials to protect here.
    SMTPConfig c = config(*plain, security);
    c.Server = "192.0.2.1";  // reserved for documentation: nothing answers there
    auto sent = SendEmail(c, "x@example.lv", BuildHtmlMessage("s", "b"));
    ASSERT_FALSE(sent);
    // The exact text matters: a failed connection would also fail the send, but would not show
    // that the refusal came first.
    EXPECT_EQ(sent.error(), "unencrypted connection");
    EXPECT_FALSE(TestConnection(c));
  }

  // STARTTLS to a server that cannot upgrade fails before AUTH.
  const auto attempts_before = plain->authAttempts().size();
  auto sent = SendEmail(config(*plain, "STARTTLS"), "nostarttls@example.lv", BuildHtmlMessage("s", "b"));
  EXPECT_FALSE(sent);
  // The sink is shared, and an earlier test may have logged in to it, so only the difference
  // counts.
  EXPECT_EQ(plain->authAttempts().size(), attempts_before);
  EXPECT_TRUE(to(*plain, "nostarttls@example.lv").empty());

  // Over STARTTLS the credentials come only after the upgrade.
  ASSERT_TRUE(SendEmail(config(*starttls, "STARTTLS"), "after@example.lv", BuildHtmlMessage("s", "b")));
  // Without an attempt on record the loop below would check nothing.
  ASSERT_FALSE(starttls->authAttempts().empty());
  for (const auto& line : starttls->authAttempts()) {
    EXPECT_NE(line.find("tls=True"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("PLAIN ", 0), 0u) << "only AUTH PLAIN: " << line;
  }
}

TEST_F(SmtpSending, Failures) {
  SMTPConfig wrong = config(*tls, "TLS");
  wrong.Password = "wrong";
  EXPECT_FALSE(SendEmail(wrong, "wrongpw@example.lv", BuildHtmlMessage("s", "b")));

  SMTPConfig untrusted = config(*tls, "TLS");
  untrusted.ca_file.clear();  // the test CA is not among the system's roots
  EXPECT_FALSE(SendEmail(untrusted, "untrusted@example.lv", BuildHtmlMessage("s", "b")));
  // The client starts a TLS handshake with a server that speaks plain SMTP, and must not fall back
  // to sending in clear.
  SMTPConfig implicit_on_plain = config(*plain, "TLS");
  EXPECT_FALSE(SendEmail(implicit_on_plain, "tlsonplain@example.lv", BuildHtmlMessage("s", "b")));

  auto injected = SendEmail(config(*plain, "", false), "a@b.lv\r\nBcc: c@d.lv", BuildHtmlMessage("s", "b"));
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "invalid recipient address");

  // Ports have to be whole numbers from 1 to 65535, so "0", "70000", an empty text and "2x" with
  // its trailing letter all fail, as do empty or malformed host names.
  for (auto [server, port] : std::vector<std::pair<std::string, std::string>>{{"", "25"},
                                                                              {"mail example.lv", "25"},
                                                                              {"a/b", "25"},
                                                                              {"localhost", ""},
                                                                              {"localhost", "0"},
                                                                              {"localhost", "70000"},
                                                                              {"localhost", "2x"}}) {
    SMTPConfig c = config(*plain, "", false);
    c.Server = server;
    c.Port = port;
    EXPECT_FALSE(SendEmail(c, "x@example.lv", "b")) << server << ":" << port;
  }
  for (const char* rcpt : {"wrongpw@example.lv", "untrusted@example.lv", "tlsonplain@example.lv"}) {
    EXPECT_TRUE(to(*tls, rcpt).empty());
    EXPECT_TRUE(to(*plain, rcpt).empty());
  }
}

TEST_F(SmtpSending, ConnectionTest) {
  for (const auto& [sink, security] : std::vector<std::pair<SmtpSink*, std::string>>{
           {plain.get(), ""}, {starttls.get(), "STARTTLS"}, {tls.get(), "TLS"}}) {
    auto ok = TestConnection(config(*sink, security));
    ASSERT_TRUE(ok) << security << ": " << ok.error();
    EXPECT_TRUE(*ok);
  }
  // A wrong password has to fail here too, which shows that the connection test also logs in.
  SMTPConfig wrong = config(*tls, "TLS");
  wrong.Password = "wrong";
  EXPECT_FALSE(TestConnection(wrong));

  // Starting a sink yields a real port, and stopping it leaves that port without a listener. The
  // configuration has to be made before the stop.
  SmtpSink gone;
  ASSERT_TRUE(gone.start()) << gone.error();
  SMTPConfig closed = config(gone, "", false);
  gone.stop();
  EXPECT_FALSE(TestConnection(closed));
}

// A server that takes the connection and never says a word: the limits end
// the exchange instead of leaving the mail task waiting for ever.
TEST_F(SmtpSending, ASilentServerRunsIntoTheTimeLimit) {
  // Nothing ever calls accept: the kernel completes connections from the backlog, so the client
  // connects and then waits for a first reply. The port is left 0 for the kernel to choose, and
  // getsockname reads it back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  for (const std::string security : {"", "STARTTLS", "TLS"}) {
    SMTPConfig c = config(*plain, security, false);
    c.Port = std::to_string(ntohs(addr.sin_port));
    c.connect_timeout = std::chrono::milliseconds(300);
    c.timeout = std::chrono::milliseconds(300);
    EXPECT_FALSE(SendEmail(c, "silent@example.lv", BuildHtmlMessage("s", "b"))) << security;
    EXPECT_FALSE(TestConnection(c)) << security;
  }
  ::close(fd);
}

}  // namespace vdmail_test

}  // namespace unit_shared_vdmail
