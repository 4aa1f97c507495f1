#pragma once

// The addresses of the outside services, kept in config/services.json apart
// from config/config.json: read once at start and never written.

#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct KpdcSettings {
  // Scheme, host and port of the KPDC service ("https://kpdc.example:443");
  // every KPDC path is appended to it. Empty: no KPDC service.
  std::string BaseURL;

  static constexpr auto fields() { return vd::json::FieldList{json::field("BaseURL", &KpdcSettings::BaseURL)}; }
};

// The HERE routing and raster tile services: base addresses (scheme, host
// and port) and their keys. An empty value: the service is not configured.
struct HereSettings {
  std::string RoutingBaseURL;
  std::string RoutingAPIKey;
  std::string TileBaseURL;
  std::string TileAPIKey;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("RoutingBaseURL", &HereSettings::RoutingBaseURL),
                               json::field("RoutingAPIKey", &HereSettings::RoutingAPIKey),
                               json::field("TileBaseURL", &HereSettings::TileBaseURL),
                               json::field("TileAPIKey", &HereSettings::TileAPIKey)};
  }
};

// The OpenRouteService API: base address and key (sent as the whole
// Authorization value). An empty value: the service is not configured.
struct OpenRouteServiceSettings {
  std::string BaseURL;
  std::string APIKey;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("BaseURL", &OpenRouteServiceSettings::BaseURL),
                               json::field("APIKey", &OpenRouteServiceSettings::APIKey)};
  }
};

struct ServicesConfig {
  domain::KpdcSettings KpdcSettings;
  domain::HereSettings HereSettings;
  domain::OpenRouteServiceSettings OpenRouteServiceSettings;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("KpdcSettings", &ServicesConfig::KpdcSettings),
                               json::field("HereSettings", &ServicesConfig::HereSettings),
                               json::field("OpenRouteServiceSettings", &ServicesConfig::OpenRouteServiceSettings)};
  }
};

}  // namespace vd::domain
