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

struct ServicesConfig {
  domain::KpdcSettings KpdcSettings;

  static constexpr auto fields() { return vd::json::FieldList{json::field("KpdcSettings", &ServicesConfig::KpdcSettings)}; }
};

}  // namespace vd::domain
