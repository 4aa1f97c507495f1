// The federation exchange: peer endpoints for this server's federation
// details, its map data and the departments peers create here.

#include "api/federation.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/federation.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_api_federation {

// The map data written member by member in its key order, as writeJSON
// writes the whole record, and sent in pieces as it grows, so that a long
// answer is never held whole. An answer that stays shorter than one piece
// is written once at the end. A failure before anything was sent is an
// error answer; after that the answer is cut short (the connection closes
// before its end), so the peer never takes a part for the whole.
class MapDataWriter {
 public:
  explicit MapDataWriter(http::ResponseWriter& w) : w_(w) {}

  // A short value: it goes out with the rows around it.
  template <class T>
  bool member(std::string_view key, const T& value) {
    return open(key) && (json::encodeInto(buf_, value) || unencodable());
  }
  bool beginList(std::string_view key) {
    if (!open(key)) return false;
    buf_.push_back('[');
    first_row_ = true;
    return true;
  }
  template <class T>
  bool row(const T& value) {
    if (done_) return false;
    if (!first_row_) buf_.push_back(',');
    first_row_ = false;
    return json::encodeInto(buf_, value) ? sendAhead() : unencodable();
  }
  bool endList() {
    buf_.push_back(']');
    return !done_;
  }
  template <class Rows>
  bool list(std::string_view key, const Rows& rows) {
    if (!beginList(key)) return false;
    for (const auto& r : rows)
      if (!row(r)) return false;
    return endList();
  }

  void finish() {
    if (done_) return;
    done_ = true;
    buf_.push_back('}');
    writeJsonText(w_, std::move(buf_));
  }
  void fail(const app::AppError& e) {
    if (done_) return;
    done_ = true;
    writeError(w_, e);
  }

 private:
  bool open(std::string_view key) {
    if (done_) return false;
    buf_.push_back(any_member_ ? ',' : '{');
    any_member_ = true;
    buf_.push_back('"');
    buf_.append(key);
    buf_.append("\":");
    return true;
  }
  // TODO(pieces): made piece by piece.
  bool sendAhead() { return true; }
  bool unencodable() {
    done_ = true;
    writeUnencodable(w_);
    return false;
  }

  http::ResponseWriter& w_;
  std::string buf_;
  bool any_member_ = false;
  bool first_row_ = false;
  bool done_ = false;
};

}  // namespace detail_api_federation

void Federation::createFederationDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = decodeBody<domain::Department>(w, r);
  if (!department) return;
  auto created = federation_.CreateFederationDepartment(*department);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Federation::testFederationRequest(http::ResponseWriter& w, http::Request&) {
  vdlog::plain::Println("testFederationRequest");
  writeEmpty(w);
}

void Federation::getFederationDetails(http::ResponseWriter& w, http::Request&) {
  auto company = federation_.GetFederationDetails();
  if (!company) return writeError(w, company.error());
  writeJSON(w, *company);
}

void Federation::getFederationMapData(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = federation_.BuildFederationMapData(*since);
  if (!data) return writeError(w, data.error());
  vdlog::plain::Printf("[federation] map/data request since=%d is_incremental=%t", *since, data->head.IsIncremental);
  const domain::FederationMapData& m = data->head;
  detail_api_federation::MapDataWriter out(w);
  // One route export, read as it is written.
  auto routeList = [&](std::string_view key, auto each) {
    if (!out.beginList(key)) return false;
    auto read = (federation_.*each)(*data, [&](const auto& row) { return out.row(row); });
    if (!read) {
      out.fail(read.error());
      return false;
    }
    return out.endList();
  };
  // The members in ascending byte order of their keys.
  const bool written = out.list("departments", m.Departments) && out.list("destinations", m.Destinations) &&
                       out.member("federation_id", m.FederationID) && out.member("federation_name", m.FederationName) &&
                       out.list("forwards", m.Forwards) && (!m.HasMore || out.member("has_more", m.HasMore)) &&
                       out.member("is_incremental", m.IsIncremental) &&
                       routeList("kpdc_answers", &app::Federation::EachKpdcAnswer) &&
                       out.list("logyards", m.Logyards) && out.list("machines", m.Machines) &&
                       out.list("rates", m.Rates) && routeList("route_cargo", &app::Federation::EachRouteCargo) &&
                       routeList("route_cargo_assortments", &app::Federation::EachRouteCargoAssortment) &&
                       routeList("route_feedbacks", &app::Federation::EachRouteFeedback) &&
                       routeList("routes", &app::Federation::EachRoute) && out.list("source_types", m.SourceTypes) &&
                       out.list("sources", m.Sources) && out.list("specifications", m.Specifications) &&
                       out.member("sync_timestamp", m.SyncTimestamp) && out.list("timbers", m.Timbers) &&
                       out.list("timbersAttributes", m.TimbersAttributes) && out.list("transporters", m.Transporters);
  if (written) out.finish();
}

void Federation::bind(Bindings& b) {
  b.add("createFederationDepartment", *this, &Federation::createFederationDepartment);
  b.add("testFederationRequest", *this, &Federation::testFederationRequest);
  b.add("getFederationDetails", *this, &Federation::getFederationDetails);
  b.add("getFederationMapData", *this, &Federation::getFederationMapData);
}

}  // namespace vd::api
