/*
 * Checks the drawing of a one-letter picture and its packing as a PNG. Most checks draw with
 * DrawInitials and read raw RGB pixels: hasColour and isWhite probe single points, while inkBox
 * reduces the picture to the rectangle that holds ink, from which baseline, height and centring
 * follow. CreatePhoto returns encoded bytes, so its test reads the header directly and then goes
 * through DecodePng. Failures must come back as results without a value, and a failed font load
 * must not affect later calls. The last test compares pictures drawn in parallel with one drawn
 * beforehand.
 */
#include "utils/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "utils/png.hpp"

namespace unit_utils {

namespace vd_picture_test {

using vd::utils::CreatePhoto;
using vd::utils::DrawInitials;
using vd::utils::Image;
using vd::utils::kPhotoColours;
using vd::utils::PhotoColour;

const std::string kFont = std::string(VD_SOURCE_DIR) + "/fonts/DejaVuSans.ttf";

// Compares the first three bytes of the pixel, so the image needs at least three channels; a
// fourth would be ignored.
bool hasColour(const Image& image, std::uint32_t x, std::uint32_t y, PhotoColour c) {
  const std::uint8_t* p = image.pixel(x, y);
  return p[0] == c.red && p[1] == c.green && p[2] == c.blue;
}

bool isWhite(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

struct InkBox {
  long left = -1, right = -1, top = -1, bottom = -1;  // inclusive; -1 when no ink
};

// Pixels that differ from the background colour.
InkBox inkBox(const Image& image, PhotoColour background) {
  // The comparison is exact, so a blended pixel at the edge of a letter counts as ink too. Rows
  // are visited from the top: the first row with ink fixes top, and each later one overwrites
  // bottom.
  InkBox box;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (hasColour(image, x, y, background)) continue;
      // The test for -1 lets the first ink pixel set the edge; after that the edge only moves
      // outwards.
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.right < 0 || x > box.right) box.right = x;
      if (box.top < 0) box.top = y;
      box.bottom = y;
    }
  }
  return box;
}

TEST(Picture, DrawsTheWhiteLetterCentredOnTheChosenColour) {
  for (std::size_t index = 0; index < kPhotoColours.size(); ++index) {
    SCOPED_TRACE(index);
    const auto image = DrawInitials("Olga", index, kFont);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    ASSERT_EQ(image->width, 512u);
    ASSERT_EQ(image->height, 512u);
    ASSERT_EQ(image->format, vd::utils::PixelFormat::RGB);
    for (auto [x, y] : {std::pair{0u, 0u}, {511u, 0u}, {0u, 511u}, {511u, 511u}, {256u, 256u}})
      EXPECT_TRUE(hasColour(*image, x, y, kPhotoColours[index])) << x << "," << y;  // "O" is hollow
    // Row 382 lies eight rows above the baseline at 390, far enough up to hit the stroke itself
    // and not its blended edge.
    EXPECT_TRUE(isWhite(*image, 256, 390 - 8));                                     // the bottom stroke of the "O"
  }

  // A flat-bottomed, symmetric letter shows the placement: sitting on the
  // baseline at row 390 and centred across the width.
  const auto h = DrawInitials("Hugo", 0, kFont);
  ASSERT_TRUE(h.has_value()) << h.error().message;
  const InkBox box = inkBox(*h, kPhotoColours[0]);
  ASSERT_GE(box.left, 0);
  // The box is inclusive, so a letter standing on baseline 390 has its last ink in row 389.
  EXPECT_EQ(box.bottom, 389);
  EXPECT_NEAR(box.top, 390 - 255, 3);  // cap height of the font at 350 px
  // Compares the left margin with the right one. With left at 140 and right at 370 the margins are
  // 140 and 141, a difference of 1, which passes.
  EXPECT_LE(std::abs(box.left - (511 - box.right)), 2);
}

TEST(Picture, TakesTheFirstCodePointAsWritten) {
  // A lambda that returns a value cannot use ASSERT_TRUE, which returns void. A failed draw is
  // therefore recorded by EXPECT_TRUE and yields the pixels of an empty Image, so nothing reads a
  // missing value.
  const auto draw = [](const std::string& name) {
    auto image = DrawInitials(name, 4, kFont);
    EXPECT_TRUE(image.has_value()) << name;
    return image.value_or(Image{}).pixels;
  };
  const auto upper = draw("Sarmīte");
  EXPECT_EQ(upper, draw("S"));
  EXPECT_NE(upper, draw("sarmīte"));
  EXPECT_NE(upper, draw("Šarlote"));  // a letter with a diacritic draws that letter
  EXPECT_EQ(draw("Šarlote"), draw("Š"));

  // The diacritic adds ink above the capital.
  const auto s = DrawInitials("S", 4, kFont);
  const auto s_caron = DrawInitials("Š", 4, kFont);
  ASSERT_TRUE(s && s_caron);
  // Row numbers grow downwards, so a smaller top means higher ink; the caron must reach more than
  // 20 rows above the plain letter.
  EXPECT_LT(inkBox(*s_caron, kPhotoColours[4]).top, inkBox(*s, kPhotoColours[4]).top - 20);
}

TEST(Picture, CreatePhotoGivesAn8BitRgbPngOnOneOfTheColours) {
  const auto png = CreatePhoto("u1", "Anna", kFont);
  ASSERT_TRUE(png.has_value()) << png.error().message;
  ASSERT_GT(png->size(), 26u);
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 2);  // colour type: RGB, no alpha

  const auto decoded = vd::utils::DecodePng(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->width, 512u);
  EXPECT_EQ(decoded->height, 512u);
  const std::uint8_t* corner = decoded->pixel(0, 0);
  // CreatePhoto is given no colour index, so any entry of kPhotoColours is accepted. The fourth
  // byte exists because DecodePng returns RGBA.
  EXPECT_TRUE(std::any_of(kPhotoColours.begin(), kPhotoColours.end(), [&](PhotoColour c) {
    return corner[0] == c.red && corner[1] == c.green && corner[2] == c.blue && corner[3] == 255;
  }));
  // Counts white pixels in rows 136 to 389 and columns 100 to 411, an area of 312 x 254 = 79248
  // pixels, so the letter must fill somewhat more than 6% of it.
  long white = 0;
  for (std::uint32_t y = 136; y < 390; ++y)
    for (std::uint32_t x = 100; x < 412; ++x) white += decoded->pixel(x, y)[0] == 255 && decoded->pixel(x, y)[2] == 255;
  EXPECT_GT(white, 5000);
}

TEST(Picture, RefusesWhatCannotBeDrawn) {
  const auto missing = CreatePhoto("u1", "Anna", "no/such/font.ttf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no/such/font.ttf"), std::string::npos);

  EXPECT_FALSE(CreatePhoto("u1", "", kFont).has_value());
  // The valid indices end at size() - 1, so size() is the first one that must be refused.
  EXPECT_FALSE(DrawInitials("Anna", kPhotoColours.size(), kFont).has_value());

  // A font that failed once does not poison a later good path.
  EXPECT_TRUE(CreatePhoto("u1", "Anna", kFont).has_value());
}

TEST(Picture, DrawsTheSameFromSeveralThreads) {
  const auto reference = DrawInitials("Ēriks", 2, kFont);
  ASSERT_TRUE(reference.has_value());
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> equal(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < equal.size(); ++t) {
    // The index t is captured by value because the loop goes on changing it; the rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const auto image = DrawInitials("Ēriks", 2, kFont);
        equal[t] += image.has_value() && image->pixels == reference->pixels;
      }
    });
  }
  // Joining first makes the counters complete and readable here; 3 means that every round of that
  // thread matched the reference.
  for (auto& thread : threads) thread.join();
  for (int n : equal) EXPECT_EQ(n, 3);
}

}  // namespace vd_picture_test

}  // namespace unit_utils
