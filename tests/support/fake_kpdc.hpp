#pragma once

// A stand-in for the KPDC service on 127.0.0.1 that answers from tables of
// organisations and transport units. Every path wants the header
// "Authorization: Bearer <token()>" and answers 401 without it.
//
// The paths are rows of the route table in fake_kpdc.cpp (method, path
// prefix, answering function over the tables); a new path is a new row.
//
//   vd::testing::FakeKpdc kpdc;
//   kpdc.addOrganisation({"LV40003000001", 77, "GLN-77"});
//   kpdc.setUnits({{501, 77, "LV-1234", "", {}}});

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_peer.hpp"

namespace vd::testing {

struct KpdcOrganisation {
  std::string reg_no;
  std::int64_t id = 0;
  std::string global_id;
};

struct KpdcSharing {
  std::int64_t organization = 0;
  std::string from;   // "2006-01-02 15:04:05", UTC
  std::string until;
};

struct KpdcUnit {
  std::int64_t id = 0;
  std::int64_t organisation = 0;  // the owner
  std::string vehicle;            // the truck's plate as the service keeps it
  std::string trailer;
  std::vector<KpdcSharing> sharing;
};

// The tables the paths answer from.
struct KpdcTables {
  std::vector<KpdcOrganisation> organisations;
  std::vector<KpdcUnit> units;
};

class FakeKpdc {
 public:
  explicit FakeKpdc(std::string token = "kpdc-test-access-token-5f1c");

  // "http://127.0.0.1:PORT", the form of the KPDC base address.
  std::string baseURL() const;
  const std::string& token() const { return token_; }

  void addOrganisation(KpdcOrganisation organisation);
  void setUnits(std::vector<KpdcUnit> units);
  // From now on every request is answered with this status and body.
  void failWith(int status, std::string body);
  // From now on every request is accepted and never answered.
  void hang();

  std::vector<PeerRequest> requests() const { return peer_.requests(); }

 private:
  PeerAnswer answer(const PeerRequest& request, std::size_t route) const;

  std::string token_;
  mutable std::mutex mutex_;
  KpdcTables tables_;
  std::optional<PeerAnswer> override_;
  FakePeer peer_;
};

// "2006-01-02 15:04:05" in UTC, `offset_seconds` from now.
std::string kpdcTimeFromNow(std::int64_t offset_seconds);

}  // namespace vd::testing
