#include "app/polyline.hpp"

#include <cmath>
#include <cstdint>

namespace vd::app {

namespace detail_polyline {

// The value of one character of the alphabet
// "A-Z a-z 0-9 - _", or -1 for any other.
int digitOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Reads one unsigned varint at `pos`: five value bits per character, low
// chunk first, 0x20 marking that another chunk follows.
std::optional<std::uint64_t> readVarint(std::string_view s, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; pos < s.size() && shift < 64; shift += 5) {
    const int digit = digitOf(s[pos++]);
    if (digit < 0) return std::nullopt;
    value |= static_cast<std::uint64_t>(digit & 0x1F) << shift;
    if ((digit & 0x20) == 0) return value;
  }
  return std::nullopt;  // cut short or too long
}

std::optional<std::int64_t> readSigned(std::string_view s, std::size_t& pos) {
  auto v = readVarint(s, pos);
  if (!v) return std::nullopt;
  const auto half = static_cast<std::int64_t>(*v >> 1);
  return (*v & 1) ? ~half : half;
}

}  // namespace detail_polyline

std::optional<std::vector<LatLng>> DecodeFlexiblePolyline(std::string_view encoded) {
  namespace d = detail_polyline;
  std::size_t pos = 0;
  auto version = d::readVarint(encoded, pos);
  if (!version || *version != 1) return std::nullopt;
  auto header = d::readVarint(encoded, pos);
  if (!header) return std::nullopt;
  const int precision = static_cast<int>(*header & 0x0F);
  const int third_dim = static_cast<int>((*header >> 4) & 0x07);
  if (third_dim > 5) return std::nullopt;  // 6 and 7 are reserved
  const double factor = std::pow(10.0, precision);
  std::vector<LatLng> points;
  std::int64_t lat = 0, lng = 0, z = 0;
  while (pos < encoded.size()) {
    auto dlat = d::readSigned(encoded, pos);
    if (!dlat) return std::nullopt;
    auto dlng = d::readSigned(encoded, pos);
    if (!dlng) return std::nullopt;
    lat += *dlat;
    lng += *dlng;
    if (third_dim != 0) {
      auto dz = d::readSigned(encoded, pos);
      if (!dz) return std::nullopt;
      z += *dz;
    }
    points.push_back({static_cast<double>(lat) / factor, static_cast<double>(lng) / factor});
  }
  return points;
}

}  // namespace vd::app
