/*
 * Starts one server process per storage configuration and tells a refused start, seen by its exit
 * status, from one that goes on to serve its port.
 */
#include "fixture.hpp"

namespace integration_files {

namespace files_test {
namespace {

TEST(StorageNodes, ABadNodeStopsTheStart) {
  struct Case {
    std::string nodes;
    int exit_status;  // of the start; -1: still serving
  };
  // "LOCAL" fails where "local" passes, so the type is case-sensitive, and the valid n1 does not
  // make up for a bad n2.
  const Case cases[] = {
      {R"([{"ID":"n1","Type":"LOCAL","Directory":"store"}])", 1},
      {R"([{"ID":"n1","Type":"ftp","Directory":"store"}])", 1},
      {R"([{"ID":"n1","Type":"local","Directory":"store"},{"ID":"n2","Type":"s3","Endpoint":"http://bad/endpoint"}])",
       1},
      {R"([{"ID":"n1","Type":"local","Directory":"store"}])", -1},
  };
  for (const auto& c : cases) {
    vd::testing::WorkDir dir;
    dir.write("config/storage.json", c.nodes);
    int port = vd::testing::freePort();
    vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
    if (c.exit_status < 0) {
      EXPECT_TRUE(server.waitForPort(port)) << server.err() << server.out();
      // A serving process does not end by itself, so it is interrupted first.
      server.signal(SIGINT);
      EXPECT_EQ(server.wait(), 0);
    } else {
      EXPECT_EQ(server.wait(std::chrono::seconds(60)), c.exit_status) << c.nodes << server.err() << server.out();
    }
  }
}

}  // namespace
}  // namespace files_test

}  // namespace integration_files
