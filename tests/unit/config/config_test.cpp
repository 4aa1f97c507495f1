/*
 * Checks how settings are read, completed with defaults, written back and handed to readers. Most
 * tests seed a file in a temporary folder, call LoadConfig and compare the resulting bytes with
 * kDefaultFile or a copy altered by defaultsWith, so key order, indentation and escapes all count.
 * Others change a ConfigStore through UpdateConfig and look at both the snapshot from Get and the
 * file. Storage nodes come from a separate file, whose errors give an empty list instead of a
 * failure.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace unit_config {

using namespace vd;
using namespace vd::config;

namespace {

namespace fs = std::filesystem;

// Compared byte for byte with what a load writes: four-space steps, keys in written order and no
// newline after the last brace. A new setting or a changed default has to be entered here at its
// exact place.
const std::string kDefaultFile = R"({
    "ServerSettings": {
        "SiteURL": "http://localhost",
        "Port": "3000",
        "SessionLengthInDays": "30",
        "TlsCertFile": "",
        "TlsKeyFile": "",
        "PeerRequestTimeoutSeconds": 30,
        "MaxPeerAnswerSizeMB": 32,
        "MaxConcurrentPeerRelays": 16,
        "MaxConnections": 0,
        "MaxBodyMemoryMB": 128,
        "MaxBodyMemoryPerAddressMB": 16,
        "KpdcRelayTimeoutSeconds": 30,
        "MaxWebsockets": 2000,
        "MaxWebsocketsPerSession": 16,
        "MaxWebsocketsPerUser": 64,
        "PeerConnectTimeoutSeconds": 5,
        "MaxConnectionsPerAddress": 128,
        "HeaderTimeoutSeconds": 5,
        "MaxConcurrentPeerPulls": 16,
        "MaxConcurrentRoutingCalls": 8,
        "RoutingCallsPerMinute": 30,
        "MaxServiceAnswerSizeMB": 8,
        "MaxStreamedAnswersPerUser": 4,
        "MaxStreamedAnswersPerPeer": 16,
        "StreamedAnswersMemoryMB": 1024,
        "PeerStreamedAnswersMemoryMB": 256,
        "MaxPeerExportRows": 10000,
        "MaxPeerExportSizeMB": 8,
        "MaxConcurrentRequestsPerUser": 8,
        "MaxConcurrentRequestsPerPeer": 16,
        "MaxConcurrentPeerRequests": 32,
        "MaxBodyMemoryPerUserMB": 32,
        "SpooledAnswersDiskMB": 1024,
        "TrustedProxies": []
    },
    "EmailSettings": {
        "SMTPUsername": "",
        "SMTPPassword": "",
        "SMTPServer": "",
        "SMTPPort": "",
        "ConnectionSecurity": "TLS",
        "EnableSMTPAuth": true
    },
    "PasswordSettings": {
        "PasswordMinLength": 8,
        "UpperLowerCharacters": true,
        "NumericCharacters": true,
        "SpecialCharacters": true
    },
    "AppearanceSettings": {
        "header": "Verdane",
        "header_color": "#212121",
        "btn_color": "#7E57C2"
    },
    "SqlSettings": {
        "DataSource": "admin:trumbeak@tcp(127.0.0.1:3306)/fendo3",
        "DriverName": "mysql"
    },
    "FileSettings": {
        "Directory": "data/",
        "BrandDir": "data/brand/"
    },
    "OfficeSettings": {
        "Enable": false,
        "Callbacks": "http://localhost:3000",
        "Host": "http://localhost:8080",
        "Secret": ""
    },
    "RedisSettings": {
        "Address": "localhost:6379",
        "Password": "trumbeak"
    },
    "S3Settings": {
        "Endpoint": "",
        "AccessKeyID": "",
        "SecretAccessKey": "",
        "SSL": true,
        "Bucket": ""
    }
})";

// The default file with one line changed.
std::string defaultsWith(const std::string& from, const std::string& to) {
  // Replaces the first occurrence only, so `from` has to be specific enough; the quoted key
  // `"Port"` does not match inside `"SMTPPort"`. A text that is absent fails the test and returns
  // the file unaltered.
  std::string s = kDefaultFile;
  const auto at = s.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "not in the default file: " << from;
  else s.replace(at, from.size(), to);
  return s;
}

// Gives each test a folder of its own and deletes it afterwards, so files and permissions from one
// test never reach the next.
class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vdconfig-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `pattern`
    // holds the real path only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path file() const { return base_ / "config" / "config.json"; }

  void put(const std::string& name, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(base_ / "config");
    std::ofstream(base_ / "config" / name, std::ios::binary) << text;
    // The stream creates a new file with a mode that depends on the umask, so the mode is set
    // explicitly once the temporary stream has closed.
    fs::permissions(base_ / "config" / name, mode);
  }

  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  unsigned mode() const {
    struct stat st {};
    // An ASSERT macro returns without a value and would not compile in this function. If stat
    // fails, the zeroed struct makes the result 0.
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base_ / "config")) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path base_;
};

TEST_F(ConfigFolder, MissingFileIsCreatedWithEveryDefault) {
  auto store = LoadConfig(base_);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(content(), kDefaultFile);
  EXPECT_EQ(mode(), 0600u);
  // Exactly one entry shows that no helper file stays behind after the write.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});

  const auto cfg = (*store)->Get();
  EXPECT_EQ(cfg->ServerSettings.SessionLengthInDays, "30");
  EXPECT_EQ(cfg->PasswordSettings.PasswordMinLength, 8);
  EXPECT_EQ(cfg->AppearanceSettings.HeaderTitle, "Verdane");

  ASSERT_TRUE(LoadConfig(base_).has_value());
  EXPECT_EQ(content(), kDefaultFile);  // a second load changes nothing
}

TEST_F(ConfigFolder, LoadKeepsGivenSettingsAndCompletesTheRest) {
  struct Case {
    const char* input;
    std::string want;
  };
  const Case cases[] = {
      {R"({"ServerSettings":{"Port":"8080"}})", defaultsWith(R"("Port": "3000")", R"("Port": "8080")")},
      {R"({"serversettings":{"siteurl":"x"}})", defaultsWith(R"("SiteURL": "http://localhost")", R"("SiteURL": "x")")},
      {R"({"ServerSettings":{"Port":""}})", defaultsWith(R"("Port": "3000")", R"("Port": "")")},
      {R"({"ServerSettings":{"Port":null}})", kDefaultFile},
      {R"({"Unknown":{"a":1},"ServerSettings":{"Bogus":true}})", kDefaultFile},
      {R"({"PasswordSettings":{"PasswordMinLength":0}})",
       defaultsWith(R"("PasswordMinLength": 8)", R"("PasswordMinLength": 0)")},
      {R"({"S3Settings":{"SSL":false}})", defaultsWith(R"("SSL": true)", R"("SSL": false)")},
      {R"({"AppearanceSettings":{"header":"<T&C>","HeaderTitle":"ignored"}})",
       defaultsWith(R"("header": "Verdane")", R"("header": "\u003cT\u0026C\u003e")")},
      {" \n", kDefaultFile},
      {"", kDefaultFile},
  };
  for (const auto& c : cases) {
    put("config.json", c.input);
    auto store = LoadConfig(base_);
    ASSERT_TRUE(store.has_value()) << c.input << ": " << store.error();
    EXPECT_EQ(content(), c.want) << c.input;
  }
}

TEST_F(ConfigFolder, UndecodableFileIsLeftAlone) {
  // One value of the wrong type refuses the whole file: the number 8080 is not turned into text,
  // nor the text "8" into a number. The file must keep its content, so that a typing mistake does
  // not cost the user the other settings.
  const char* cases[] = {
      "{",
      "[1,2]",
      R"({"ServerSettings":{"Port":8080}})",
      R"({"PasswordSettings":{"PasswordMinLength":"8"}})",
      R"({"EmailSettings":{"EnableSMTPAuth":"yes"}})",
      R"({"ServerSettings":"x"})",
  };
  for (const char* input : cases) {
    put("config.json", input);
    const auto store = LoadConfig(base_);
    ASSERT_FALSE(store.has_value()) << input;
    EXPECT_NE(store.error().find("could not decode config file"), std::string::npos) << store.error();
    EXPECT_EQ(content(), input);
  }
}

TEST_F(ConfigFolder, NewConfigStopsOnAnUndecodableFile) {
  put("config.json", "{");
  // The statement runs in a child process, so neither the exit nor the change of working directory
  // reaches the other tests. NewConfig looks below the current directory, which is why the message
  // shows a relative path. The last argument is a pattern matched against the child's error
  // stream.
  EXPECT_EXIT(
      {
        fs::current_path(base_);
        NewConfig();
      },
      ::testing::ExitedWithCode(1), "could not decode config file config/config.json: unexpected end of JSON input");
  EXPECT_EQ(content(), "{");
}

TEST_F(ConfigFolder, RewriteKeepsTheFilePermissions) {
  // 0640 differs from the 0600 of a newly created file, so a rewrite that did not carry the old
  // mode over would show.
  put("config.json", "{}", fs::perms(0640));
  ASSERT_TRUE(LoadConfig(base_).has_value());
  EXPECT_EQ(mode(), 0640u);
  EXPECT_EQ(content(), kDefaultFile);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFolder, UpdatesPublishANewSnapshotAndWriteIt) {
  auto loaded = LoadConfig(base_);
  ASSERT_TRUE(loaded.has_value());
  ConfigStore& store = **loaded;
  const auto before = store.Get();

  ASSERT_TRUE(store
                  .UpdateConfig([](domain::ServerConfig& c) {
                    // Replacing the whole group leaves its other members as a new object has them,
                    // and the update fills those with defaults. The session length set to an empty
                    // text below is a given value and stays empty.
                    c.AppearanceSettings = domain::AppearanceSettings{.HeaderTitle = "Mežs"};
                    c.ServerSettings.SessionLengthInDays = "";
                  })
                  .has_value());
  EXPECT_EQ(before->AppearanceSettings.HeaderTitle, "Verdane");  // a held snapshot never changes
  const auto after = store.Get();
  EXPECT_EQ(after->AppearanceSettings.HeaderTitle, "Mežs");
  EXPECT_EQ(after->AppearanceSettings.HeaderColor, "#212121");  // completed again
  std::string want = defaultsWith(R"("header": "Verdane")", R"("header": "Mežs")");
  // 27 is the length of the replaced text `"SessionLengthInDays": "30"`; a default with another
  // number of characters needs another count.
  want.replace(want.find(R"("SessionLengthInDays": "30")"), 27, R"("SessionLengthInDays": "")");
  EXPECT_EQ(content(), want);

  // Passing a whole configuration replaces everything, so the earlier title and the empty session
  // length are gone and only the port differs from the defaults.
  domain::ServerConfig whole;
  whole.ServerSettings.Port = "9000";
  ASSERT_TRUE(store.UpdateConfig(whole).has_value());
  EXPECT_EQ(content(), defaultsWith(R"("Port": "3000")", R"("Port": "9000")"));
}

TEST_F(ConfigFolder, FailedWriteIsReturnedAndTheChangeStays) {
  // The parent folder does not exist, so the store can be built but every write fails.
  ConfigStore store(base_ / "no-such-folder" / "config.json", domain::ServerConfig{});
  domain::ServerConfig next;
  next.RedisSettings.Address = "redis:6380";
  const auto r = store.UpdateConfig(next);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  // The new address is in force although it was not saved, so a caller that gets an error must not
  // assume the old settings still apply. The password, which `next` never set, has been completed
  // too.
  EXPECT_EQ(store.Get()->RedisSettings.Address, "redis:6380");
  EXPECT_EQ(store.Get()->RedisSettings.Password, "trumbeak");
}

TEST_F(ConfigFolder, StorageNodes) {
  EXPECT_TRUE(LoadStorageNodes(base_).empty());  // no file

  // Expected entries read ID:Type:Directory:SSL, with a missing text left empty and a missing SSL
  // shown as 0. Broken JSON, an object in place of the list and a numeric ID each give no nodes.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"([{"ID":"a","Type":"local","Directory":"d1/"},{"id":"b","type":"s3","SSL":true},)"
       R"({"ID":"a","Type":"local","Directory":"d2/"}])",
       {"a:local:d2/:0", "b:s3::1"}},
      {"[]", {}},
      {"{", {}},
      {R"({"ID":"a"})", {}},
      {R"([{"ID":1}])", {}},
  };
  for (const auto& [text, want] : cases) {
    put("storage.json", text);
    // Filed by ID in file order, the later of two equal IDs wins.
    std::map<std::string, domain::StorageNode> by_id;
    for (auto& n : LoadStorageNodes(base_)) by_id.insert_or_assign(n.ID, n);
    std::vector<std::string> got;
    for (const auto& [id, n] : by_id) got.push_back(id + ":" + n.Type + ":" + n.Directory + ":" + (n.SSL ? "1" : "0"));
    EXPECT_EQ(got, want) << text;
  }
}

}  // namespace

}  // namespace unit_config
