#include "support/fake_kpdc.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace vd::testing {

namespace detail_fake_kpdc {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// GET /api/openapi/token/organization_by_reg/{reg}
PeerAnswer organisationByReg(const KpdcTables& t, std::string_view reg) {
  for (const KpdcOrganisation& o : t.organisations) {
    if (o.reg_no == reg) {
      return {200, R"({"organizations":{"id":)" + std::to_string(o.id) + R"(,"global_id":)" + quoted(o.global_id) +
                       R"(,"name":"Org"}})"};
    }
  }
  return {404, R"({"message":"Organization not found"})"};
}

// GET /api/openapi/token/transports/units
PeerAnswer transportUnits(const KpdcTables& t, std::string_view) {
  std::string body = R"({"units":[)";
  for (std::size_t i = 0; i < t.units.size(); ++i) {
    const KpdcUnit& u = t.units[i];
    body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(u.id) +
            R"(,"organisation_id":)" + std::to_string(u.organisation) + R"(,"vehicle":{"reg_no":)" +
            quoted(u.vehicle) + R"(},"trailer":{"reg_no":)" + quoted(u.trailer) +
            R"(},"transport_unit_sharing":[)";
    for (std::size_t j = 0; j < u.sharing.size(); ++j) {
      const KpdcSharing& s = u.sharing[j];
      body += (j ? "," : "") + std::string(R"({"share_to_organization_id":)") + std::to_string(s.organization) +
              R"(,"share_from":)" + quoted(s.from) + R"(,"share_until":)" + quoted(s.until) + "}";
    }
    body += "]}";
  }
  return {200, body + "]}"};
}

struct Route {
  const char* method;
  const char* prefix;  // the rest of the path (percent-decoded) goes to `answer`
  PeerAnswer (*answer)(const KpdcTables&, std::string_view rest);
};

constexpr Route kRoutes[] = {
    {"GET", "/api/openapi/token/organization_by_reg/", &organisationByReg},
    {"GET", "/api/openapi/token/transports/units", &transportUnits},
};

}  // namespace detail_fake_kpdc

FakeKpdc::FakeKpdc(std::string token) : token_(std::move(token)) {
  for (std::size_t i = 0; i < std::size(detail_fake_kpdc::kRoutes); ++i) {
    peer_.onPrefix(detail_fake_kpdc::kRoutes[i].method, detail_fake_kpdc::kRoutes[i].prefix, [this, i](const PeerRequest& r) { return answer(r, i); });
  }
}

std::string FakeKpdc::baseURL() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

void FakeKpdc::addOrganisation(KpdcOrganisation organisation) {
  std::lock_guard lock(mutex_);
  tables_.organisations.push_back(std::move(organisation));
}

void FakeKpdc::setUnits(std::vector<KpdcUnit> units) {
  std::lock_guard lock(mutex_);
  tables_.units = std::move(units);
}

void FakeKpdc::failWith(int status, std::string body) {
  std::lock_guard lock(mutex_);
  override_ = PeerAnswer{status, std::move(body), false};
}

void FakeKpdc::hang() {
  std::lock_guard lock(mutex_);
  override_ = PeerAnswer{200, "", true};
}

PeerAnswer FakeKpdc::answer(const PeerRequest& request, std::size_t route) const {
  std::lock_guard lock(mutex_);
  if (override_) return *override_;
  if (request.header("Authorization") != "Bearer " + token_) return {401, R"({"message":"Unauthenticated."})"};
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string_view prefix = detail_fake_kpdc::kRoutes[route].prefix;
  return detail_fake_kpdc::kRoutes[route].answer(tables_, detail_fake_kpdc::percentDecoded(std::string_view(path).substr(prefix.size())));
}

std::string kpdcTimeFromNow(std::int64_t offset_seconds) {
  const std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace vd::testing
