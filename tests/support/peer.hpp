#pragma once

// A second instance of this server acting as a peer of the server under test:
// a database of its own on the test MariaDB (created through the test account,
// dropped again at the end), its own working folder, port and federation
// token, registered in the home server's database with `federation add`.
//
//   PeerServer peer;
//   ASSERT_TRUE(peer.start(home_dir));   // the home database must be migrated
//   ... peer.serverID() names it in the home server's list of peers ...

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/mysql/pool.hpp"
#include "support/workdir.hpp"

namespace vd::testing {

class PeerServer {
 public:
  PeerServer();
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Creates the database, starts the server (with these ServerSettings:
  // name -> raw JSON value), makes its federation token and registers it in
  // `home`'s database.
  ::testing::AssertionResult start(const WorkDir& home, const std::map<std::string, std::string>& server_settings = {});

  int port() const { return port_; }
  // The address as stored in the home server's list: "http://127.0.0.1:PORT/".
  std::string address() const;
  // The token that the home server presents to the peer.
  const std::string& token() const { return token_; }
  // The id of the peer's row in the home server's `federation_servers`.
  const std::string& serverID() const { return server_id_; }
  // The peer's own database.
  std::shared_ptr<mysql::Pool> db() const { return db_; }
  const std::string& databaseName() const { return database_; }
  const WorkDir& dir() const { return *dir_; }
  ServerProcess& process() { return *process_; }

 private:
  std::string database_;
  std::shared_ptr<mysql::Pool> admin_;
  std::shared_ptr<mysql::Pool> db_;
  std::unique_ptr<WorkDir> dir_;
  std::unique_ptr<ServerProcess> process_;
  int port_ = 0;
  std::string token_;
  std::string server_id_;
};

}  // namespace vd::testing
