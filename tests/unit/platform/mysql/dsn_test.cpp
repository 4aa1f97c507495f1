/*
 * Checks how MySQL data source names are parsed, redacted and extended with a parameter.
 * ParseDataSource() returns either the separate parts or an error whose message is compared word
 * for word. RedactDataSource() and AppendDataSourceParam() work on the text itself, yet must find
 * the same boundaries as the parser, since a password may contain the separators. The last test
 * feeds an appended text back into the parser to tie the two together.
 */
#include <gtest/gtest.h>

#include "platform/mysql/dsn.hpp"

namespace unit_platform_mysql {

using namespace vd;
using namespace vd::mysql;

namespace {

// One text and the parts expected from it. The address keeps the port and any IPv6 brackets, while
// the host has neither.
struct DsnCase {
  const char* text;
  const char* user;
  const char* password;
  const char* net;
  const char* address;
  const char* host;
  unsigned port;
  const char* database;
  bool multi;
};

TEST(DataSourceTest, ParsesTheDriverForms) {
  const DsnCase cases[] = {
      {"admin:trumbeak@tcp(127.0.0.1:3306)/fendo3", "admin", "trumbeak", "tcp", "127.0.0.1:3306", "127.0.0.1", 3306,
       "fendo3", false},
      {"u:p@tcp(db.local:3307)/x?multiStatements=true", "u", "p", "tcp", "db.local:3307", "db.local", 3307, "x", true},
      // The password may hold ':', '@' and '/': the last '@' before the last '/' ends it.
      {"u:p:w@d/x@tcp(h:1)/db", "u", "p:w@d/x", "tcp", "h:1", "h", 1, "db", false},
      {"u@tcp(h)/db", "u", "", "tcp", "h:3306", "h", 3306, "db", false},
      {"u:p@/db", "u", "p", "tcp", "127.0.0.1:3306", "127.0.0.1", 3306, "db", false},
      {"/", "", "", "tcp", "127.0.0.1:3306", "127.0.0.1", 3306, "", false},
      {"u:p@tcp([::1]:3308)/db?parseTime=true&loc=Local", "u", "p", "tcp", "[::1]:3308", "::1", 3308, "db", false},
      {"u:p@unix(/run/mysqld.sock)/db", "u", "p", "unix", "/run/mysqld.sock", "", 3306, "db", false},
      {"u:p@tcp(h:1)/db?multiStatements=false&multiStatements=1", "u", "p", "tcp", "h:1", "h", 1, "db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ds = ParseDataSource(c.text);
    ASSERT_TRUE(ds.has_value()) << ds.error().message;
    EXPECT_EQ(ds->user, c.user);
    EXPECT_EQ(ds->password, c.password);
    EXPECT_EQ(ds->net, c.net);
    EXPECT_EQ(ds->address, c.address);
    // Host and port are compared for tcp only; the unix row has a socket path as its address, and
    // its host and port entries are placeholders.
    if (std::string(c.net) == "tcp") {
      EXPECT_EQ(ds->host, c.host);
      EXPECT_EQ(ds->port, c.port);
    }
    EXPECT_EQ(ds->database, c.database);
    EXPECT_EQ(ds->multi_statements, c.multi);
  }
}

TEST(DataSourceTest, ReadsParametersAndTimeouts) {
  auto ds = ParseDataSource(
      "u:p@tcp(h:1)/db?timeout=1m30s&readTimeout=500ms&writeTimeout=2s&time_zone=%27%2B00%3A00%27&flag");
  ASSERT_TRUE(ds.has_value()) << ds.error().message;
  // The counts are milliseconds: 1m30s is 90 seconds, hence 90'000.
  EXPECT_EQ(ds->timeout.count(), 90'000);
  EXPECT_EQ(ds->read_timeout.count(), 500);
  EXPECT_EQ(ds->write_timeout.count(), 2'000);
  // The three timeouts stay in the list besides filling their own fields, which puts time_zone at
  // index 3. Its value is stored decoded: %27 is a quote, %2B a plus and %3A a colon.
  ASSERT_EQ(ds->params.size(), 4u);  // "flag" has no value and is skipped
  EXPECT_EQ(ds->params[3].first, "time_zone");
  EXPECT_EQ(ds->params[3].second, "'+00:00'");
}

TEST(DataSourceTest, RefusesMalformedTexts) {
  // Booleans accept true, false and 1 in these tests but not yes, a duration needs a unit, and a
  // port must fit in 16 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"admin:pw@tcp(127.0.0.1:3306)", "invalid DSN: missing the slash separating the database name"},
      {"u:p@tcp(h:1/db", "invalid DSN: network address not terminated (missing closing brace)"},
      // The mended multi-statement form must not be needed; a second "?" breaks the value.
      {"u:p@tcp(h:1)/db?parseTime=true?multiStatements=true", "invalid bool value: true?multiStatements=true"},
      {"u:p@tcp(h:1)/db?multiStatements=yes", "invalid bool value: yes"},
      {"u:p@tcp(h:1)/db?timeout=10", "time: missing unit in duration \"10\""},
      {"u:p@tcp(h:99999)/db", "address h:99999: invalid port"},
      {"u:p@udp(h:1)/db", "invalid DSN: unknown network udp"},
      {"u:p@tcp(h:1)/db?x=%zz", "invalid URL escape \"%zz\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto ds = ParseDataSource(text);
    ASSERT_FALSE(ds.has_value());
    EXPECT_EQ(ds.error().message, message);
  }
}

TEST(DataSourceTest, RedactionLeavesThePasswordOut) {
  // The password goes together with the ':' before it, and everything from the '@' on is kept. A
  // text without '@' stays as it is, so the colon in "tcp(h:1)/db" is not mistaken for the start
  // of a password.
  const std::pair<const char*, const char*> cases[] = {
      {"admin:trumbeak@tcp(127.0.0.1:3306)/fendo3", "admin@tcp(127.0.0.1:3306)/fendo3"},
      {"u:p@ss:w@rd@tcp(h:1)/db?multiStatements=true", "u@tcp(h:1)/db?multiStatements=true"},
      {"u:se/cret@tcp(h:1)/db", "u@tcp(h:1)/db"},
      {"u@tcp(h:1)/db", "u@tcp(h:1)/db"},
      {"tcp(h:1)/db", "tcp(h:1)/db"},
      {"u:secret@tcp(h:1)", "u@tcp(h:1)"},  // no slash: still no password
  };
  for (const auto& [text, redacted] : cases) {
    EXPECT_EQ(RedactDataSource(text), redacted) << text;
  }
}

TEST(DataSourceTest, AppendsAParameterWithTheRightSeparator) {
  EXPECT_EQ(AppendDataSourceParam("u:p@tcp(h:1)/db", "multiStatements=true"), "u:p@tcp(h:1)/db?multiStatements=true");
  EXPECT_EQ(AppendDataSourceParam("u:p@tcp(h:1)/db?parseTime=true", "multiStatements=true"),
            "u:p@tcp(h:1)/db?parseTime=true&multiStatements=true");
  // A '?' inside the password is not a parameter part.
  EXPECT_EQ(AppendDataSourceParam("u:p?w@tcp(h:1)/db", "multiStatements=true"),
            "u:p?w@tcp(h:1)/db?multiStatements=true");
  // Had the parameter been joined with a second '?', parsing would fail with an invalid bool
  // value, as in the refused texts above.
  auto ds = ParseDataSource(AppendDataSourceParam("u:p@tcp(h:1)/db?parseTime=true", "multiStatements=true"));
  ASSERT_TRUE(ds.has_value());
  EXPECT_TRUE(ds->multi_statements);
}

}  // namespace

}  // namespace unit_platform_mysql
