// HERE's flexible polyline, the HERE route query, the GeoJSON made of HERE's
// answer, and the answers to a map-data pull that ended early.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/maps.hpp"
#include "app/polyline.hpp"
#include "platform/json/record.hpp"

namespace unit_app_maps {

namespace {

using vd::app::DecodeFlexiblePolyline;
using vd::app::LatLng;

// An encoder of the format, written from its description, to check the
// decoder against.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the number in groups of five bits, lowest group first, one character per group. For 50
// the low bits are 18, which with the continuation bit give index 50, "y"; the remaining 1 gives
// "B", so the result is "yB". Zero still yields one character, "A".
std::string encodeUnsigned(std::uint64_t v) {
  std::string out;
  while (v > 0x1F) {
    // The bit 0x20 tells the decoder that another group follows. The final character is written
    // without it, which is how a value ends.
    out += kAlphabet[(v & 0x1F) | 0x20];
    v >>= 5;
  }
  return out + kAlphabet[v];
}

// Moves the sign into the lowest bit so that small negative numbers stay short: 3 becomes 6 and -3
// becomes 5. The cast comes before the shift so that the shift works on an unsigned value.
std::string encodeSigned(std::int64_t v) {
  const std::uint64_t shifted = static_cast<std::uint64_t>(v) << 1;
  return encodeUnsigned(v < 0 ? ~shifted : shifted);
}

// Points [lat, lng] or [lat, lng, z] with the third dimension stored when
// `third_dim` is not 0.
std::string encode(const std::vector<std::vector<double>>& points, int precision, int third_dim = 0) {
  const int third_precision = 2;
  // The header is the version, 1, followed by one packed number: precision in bits 0 to 3, type of
  // the third dimension in bits 4 to 6, its precision from bit 7 up. Precision 6 with type 3 gives
  // 6 + 48 + 256 = 310.
  std::string out = encodeUnsigned(1) + encodeUnsigned(precision | (third_dim << 4) | (third_precision << 7));
  // Each value is stored as the difference from the same coordinate of the previous point.
  // Starting at zero means the first point is stored in full.
  std::int64_t last[3] = {0, 0, 0};
  for (const auto& p : points) {
    for (std::size_t i = 0; i < (third_dim ? 3u : 2u); ++i) {
      const double scale = std::pow(10.0, i < 2 ? precision : third_precision);
      // Rounded to a whole number before the difference is taken, so that the decoder's running
      // sum is exact and rounding errors do not add up along the line.
      const auto v = static_cast<std::int64_t>(std::llround(p[i] * scale));
      out += encodeSigned(v - last[i]);
      last[i] = v;
    }
  }
  return out;
}

TEST(FlexiblePolyline, PublicTestVector) {
  auto points = DecodeFlexiblePolyline("BFoz5xJ67i1B1B7PzIhaxL7Y");
  ASSERT_TRUE(points);
  const std::vector<std::pair<double, double>> want = {
      {50.10228, 8.69821}, {50.10201, 8.69567}, {50.10063, 8.69150}, {50.09878, 8.68752}};
  ASSERT_EQ(points->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ((*points)[i].Lat, want[i].first) << i;
    EXPECT_DOUBLE_EQ((*points)[i].Lng, want[i].second) << i;
  }
}

TEST(FlexiblePolyline, RoundTripsThroughAnEncoder) {
  // The points cover both signs, large jumps between neighbours, and a value that rounds to zero
  // at precision 5. The third number is encoded only in the case with a third dimension.
  const std::vector<std::vector<double>> points = {{56.949649, 24.105186, 12.5},
                                                   {56.95, 24.1, -3},
                                                   {-33.86882, 151.209296, 0},
                                                   {0, -0.000001, 1000.25},
                                                   {89.999999, -179.999999, 7}};
  struct Case {
    int precision, third_dim;
  };
  // In the last case the decoder must read the third value and leave it out of the result. If it
  // did not consume it, the next latitude would be read from the wrong place.
  for (Case c : {Case{5, 0}, Case{6, 0}, Case{7, 0}, Case{6, 3}}) {
    auto decoded = DecodeFlexiblePolyline(encode(points, c.precision, c.third_dim));
    ASSERT_TRUE(decoded) << c.precision << "/" << c.third_dim;
    ASSERT_EQ(decoded->size(), points.size());
    // Rounding can move a coordinate by at most half a unit of the last stored digit, 0.000005 at
    // precision 5. The small addend allows for floating-point error.
    const double tolerance = 0.5 / std::pow(10.0, c.precision) + 1e-12;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR((*decoded)[i].Lat, points[i][0], tolerance) << c.precision << " point " << i;
      EXPECT_NEAR((*decoded)[i].Lng, points[i][1], tolerance) << c.precision << " point " << i;
    }
  }
}

TEST(FlexiblePolyline, MalformedTextDoesNotDecode) {
  for (const char* text : {
           "",                         // no header
           "A",                        // version 0
           "CFoz5xJ67i1B",             // version 2
           "B",                        // no header value
           "BFoz5xJ67i1B1B7PzIhaxL7",  // the last value cut short
           "BFoz5xJ",                  // a latitude without longitude
           "BFoz5x!67i1B",             // a character outside the alphabet
           "BF_____________",          // a value that never ends
       }) {
    EXPECT_FALSE(DecodeFlexiblePolyline(text)) << text;
  }
  // A header alone is valid and gives an empty list, which callers must tell apart from the
  // failures above, where there is no list at all.
  auto empty = DecodeFlexiblePolyline("BF");  // a header and no point
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HereRouteQuery, KeysSortedValuesFormEncodedPointsWithSixDecimals) {
  struct Case {
    std::vector<std::vector<double>> points;
    std::string mode, departure, key, want;
  };
  // The first point becomes the origin, the last the destination, and those between become
  // repeated via keys in their given order. In the second case the third number of a point, 99, is
  // left out. Spaces turn into "+", and commas, colons and "&" are percent-encoded.
  const Case cases[] = {
      {{{56.95, 24.1}, {56.8, 24.3}},
       "truck",
       "any",
       "k",
       "apiKey=k&departureTime=any&destination=56.800000%2C24.300000&origin=56.950000%2C24.100000"
       "&return=polyline%2Csummary%2Cactions%2Cinstructions&transportMode=truck"},
      {{{1, 2}, {3, 4}, {5.5, -6.25, 99}, {7, 8}},
       "car",
       "2026-12-15T08:00:00+02:00",
       "a b&c",
       "apiKey=a+b%26c&departureTime=2026-12-15T08%3A00%3A00%2B02%3A00&destination=7.000000%2C8.000000"
       "&origin=1.000000%2C2.000000&return=polyline%2Csummary%2Cactions%2Cinstructions&transportMode=car"
       "&via=3.000000%2C4.000000&via=5.500000%2C-6.250000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::app::HereRouteQuery({c.points}, c.mode, c.departure, c.key), c.want);
  }
}

// The inner pair is the summary of the section: length first, then duration. They come out as
// "distance" and "duration" of a segment.
vd::domain::HereSection section(std::string polyline, std::int64_t length, std::int64_t duration) {
  return {std::move(polyline), {length, duration}};
}

TEST(HereRouteGeoJSON, SectionsBecomeSegmentsAndDecodedPointsOneLine) {
  struct Case {
    std::vector<vd::domain::HereSection> sections;
    std::string want;
  };
  // GeoJSON wants longitude first, so the decoded pairs appear swapped. In the second case
  // "BF1B7P" has its own header and its differences start again from zero: "1B" is -27 and "7P" is
  // -254, giving [-0.00254,-0.00027] and not a point near the previous section.
  const Case cases[] = {
      // A polyline that does not decode keeps its segment and adds no point.
      {{section("BFoz5xJ67i1B1B7PzIhaxL7Y", 1200, 90), section("not a polyline", 300, 20)},
       R"({"features":[{"geometry":{"coordinates":[[8.69821,50.10228],[8.69567,50.10201],[8.6915,50.10063],)"
       R"([8.68752,50.09878]],"type":"LineString"},"properties":{"segments":[{"distance":1200,"duration":90},)"
       R"({"distance":300,"duration":20}]},"type":"Feature"}],"type":"FeatureCollection"})"},
      // Sections after the first continue the same line.
      {{section("BFoz5xJ67i1B", 10, 1), section("", 5, 2), section("BF1B7P", 7, 3)},
       R"({"features":[{"geometry":{"coordinates":[[8.69821,50.10228],[-0.00254,-0.00027]],"type":"LineString"},)"
       R"("properties":{"segments":[{"distance":10,"duration":1},{"distance":5,"duration":2},)"
       R"({"distance":7,"duration":3}]},"type":"Feature"}],"type":"FeatureCollection"})"},
      // No point at all: coordinates null.
      {{section("", 1, 1)},
       R"({"features":[{"geometry":{"coordinates":null,"type":"LineString"},"properties":{"segments":)"
       R"([{"distance":1,"duration":1}]},"type":"Feature"}],"type":"FeatureCollection"})"},
  };
  for (const Case& c : cases) {
    vd::domain::HereRoutesAnswer answer;
    answer.Routes.push_back({c.sections});
    answer.Routes.push_back({{section("BFoz5xJ67i1B", 1, 1)}});  // only the first route counts
    auto collection = vd::app::HereRouteGeoJSON(answer);
    ASSERT_TRUE(collection) << collection.error().message;
    // If encoding fails, the empty fallback makes the comparison fail with a readable difference
    // instead of reading a missing value.
    EXPECT_EQ(vd::json::encode(*collection).value_or(""), c.want);
  }
}

TEST(HereRouteGeoJSON, NoRouteOrNoSectionIsNotFound) {
  struct Case {
    std::vector<vd::domain::HereRoute> routes;
    std::string title, detail, want;
  };
  // Title and detail are joined by ": " when both are present, a title alone is used as it is, and
  // a fixed text stands in when both are empty. The last case has a route, but one without
  // sections, which counts as no route.
  const Case cases[] = {
      {{}, "Malformed request", "Invalid value for origin", "Malformed request: Invalid value for origin"},
      {{}, "", "", "No route found"},
      {{vd::domain::HereRoute{}}, "Route not found", "", "Route not found"},
  };
  for (const Case& c : cases) {
    auto collection = vd::app::HereRouteGeoJSON({c.routes, c.title, c.detail});
    ASSERT_FALSE(collection) << c.want;
    EXPECT_EQ(collection.error().status, 404);
    EXPECT_EQ(collection.error().message, c.want);
  }
}

TEST(MapPullAnswer, EachFailureHasTheAnswerOfItsKind) {
  using Kind = vd::app::MapPullFailure::Kind;
  struct Case {
    vd::app::MapPullFailure failure;
    int status;
    std::string message;
  };
  // For a failed store, the name in the second field selects the message. The third field holds
  // the underlying error, and the expected messages do not contain it. The peer list failure
  // answers 400, the others 500.
  const Case cases[] = {
      {{Kind::PeerList, "", "connection refused"}, 400, "Bad request"},
      {{Kind::Decode, "", "unexpected end"}, 500, "Failed to parse response data"},
      {{Kind::Store, "timbersAttributes", "x"}, 500, "Failed to update timbers attribute data"},
      {{Kind::Store, "route_feedbacks", "x"}, 500, "Failed to update route cargo feedbacks"},
      {{Kind::Store, "routes", "x"}, 500, "Failed to update routes"},
      {{Kind::Store, "machines", "x"}, 500, "Failed to update transporter cars"},
      {{Kind::Store, "source_types", "x"}, 500, "Failed to update source type data"},
  };
  for (const Case& c : cases) {
    auto answer = vd::app::MapPullAnswer(c.failure);
    EXPECT_EQ(answer.status, c.status) << c.message;
    EXPECT_EQ(answer.message, c.message);
  }
}

}  // namespace

}  // namespace unit_app_maps
