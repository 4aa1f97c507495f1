#pragma once

// HERE's flexible polyline encoding, read side: a header (format version 1,
// precision and third dimension), then delta-coded, zig-zag signed varints
// in a URL-safe base64 alphabet, five bits per character.

#include <optional>
#include <string_view>
#include <vector>

namespace vd::app {

struct LatLng {
  double Lat = 0;
  double Lng = 0;
};

// The points of the polyline (a third dimension is read and dropped);
// nothing when the text is not a valid version-1 polyline.
std::optional<std::vector<LatLng>> DecodeFlexiblePolyline(std::string_view encoded);

}  // namespace vd::app
