#pragma once

// Stand-ins for the outside map services on 127.0.0.1, all on one port: the
// HERE routing service (GET /v8/routes), the HERE raster tile service (GET
// /v3/base/mc/...) and OpenRouteService (POST
// /v2/directions/driving-hgv/geojson). Each answers a one-section route,
// a small PNG and a GeoJSON route until told otherwise; every request is
// recorded.
//
//   vd::testing::FakeMaps maps;
//   app.Services = maps.services();
//   maps.onRoute({200, R"({"routes":[]})"});

#include <mutex>
#include <string>
#include <vector>

#include "domain/services.hpp"
#include "support/fake_peer.hpp"

namespace vd::testing {

class FakeMaps {
 public:
  static constexpr const char* kRoutingKey = "here-routing-key-3f9a";
  static constexpr const char* kTileKey = "here-tile-key-77c1";
  static constexpr const char* kOrsKey = "5b3ce3597851110001cf6248a1b2c3d4e5f60718293a4b5c6d7e8f90";
  static constexpr const char* kRoutePath = "/v8/routes";
  static constexpr const char* kTilePrefix = "/v3/base/mc/";
  static constexpr const char* kOrsPath = "/v2/directions/driving-hgv/geojson";
  // The first bytes of a PNG file, with a zero byte inside.
  static std::string png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }

  FakeMaps() {
    onRoute({200, R"({"routes":[{"id":"r1","sections":[{"id":"s1","type":"vehicle","polyline":)"
                  R"("BFoz5xJ67i1B1B7PzIhaxL7Y","summary":{"length":1200,"duration":90,"baseDuration":80}}]}]})"});
    peer_.onPrefix("GET", kTilePrefix, [this](const PeerRequest&) {
      std::lock_guard lock(tile_mu_);
      return tile_;
    });
    onOpenRoute({200, R"({"type":"FeatureCollection","features":[],"bbox":[1,2,3,4]})"});
  }

  void onRoute(PeerAnswer answer) { peer_.on("GET", kRoutePath, std::move(answer)); }
  void onTile(PeerAnswer answer) {
    std::lock_guard lock(tile_mu_);
    tile_ = std::move(answer);
  }
  void onOpenRoute(PeerAnswer answer) { peer_.on("POST", kOrsPath, std::move(answer)); }

  // "http://127.0.0.1:PORT"
  std::string baseURL() const {
    std::string address = peer_.address();
    if (!address.empty() && address.back() == '/') address.pop_back();
    return address;
  }
  // Settings that name these services with their keys.
  domain::ServicesConfig services() const {
    domain::ServicesConfig s;
    s.HereSettings = {baseURL(), kRoutingKey, baseURL(), kTileKey};
    s.OpenRouteServiceSettings = {baseURL(), kOrsKey};
    return s;
  }
  // The same as the text of config/services.json.
  std::string servicesJson() const {
    return R"({"HereSettings":{"RoutingBaseURL":")" + baseURL() + R"(/","RoutingAPIKey":")" + kRoutingKey +
           R"(","TileBaseURL":")" + baseURL() + R"(","TileAPIKey":")" + kTileKey +
           R"("},"OpenRouteServiceSettings":{"BaseURL":")" + baseURL() + R"(","APIKey":")" + kOrsKey + R"("}})";
  }

  std::vector<PeerRequest> requests() const { return peer_.requests(); }

 private:
  std::mutex tile_mu_;
  PeerAnswer tile_{200, png(), false, {{"Content-Type", "image/png"}}};
  FakePeer peer_;  // last: stopped before the tile answer goes
};

}  // namespace vd::testing
