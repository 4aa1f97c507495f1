/*
 * Tests PNG encoding and decoding in both directions. Small images with predictable bytes are
 * encoded, checked at fixed header offsets, decoded, and compared pixel by pixel with the RGBA
 * values worked out from the source. Hand-written byte arrays cover kinds of PNG that the encoder
 * tests do not produce: palette with transparency and 16-bit grey. The remaining tests expect
 * results without a value for damaged input, for images above the caller's limits and for images
 * whose size and buffer disagree.
 */
#include "utils/png.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace unit_utils {

namespace vd_png_test {

using vd::utils::DecodePng;
using vd::utils::EncodePng;
using vd::utils::Image;
using vd::utils::PixelFormat;
using Bytes = std::vector<std::uint8_t>;

// Colour type byte of the IHDR chunk (signature 8 + length 4 + type 4 +
// width 4 + height 4 + bit depth 1).
constexpr std::size_t kColourTypeOffset = 25;

// Fills the buffer with i * 37 + 11, cut to one byte: index 6 gives 233, and index 7 gives 270,
// stored as 14. As 37 is odd, no value repeats within 256 bytes, so a swapped channel, pixel or
// row shows up in a comparison. The largest sample has 3 x 2 x 4 = 24 bytes.
Image sampleImage(PixelFormat format) {
  Image image(3, 2, format);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return image;
}

// The RGBA value the decoder must give for pixel (x, y) of sampleImage(format).
std::array<std::uint8_t, 4> expectedRgba(const Image& image, std::uint32_t x, std::uint32_t y) {
  // Grey is copied into all three colour channels, and formats without alpha become opaque. The
  // source pixel is read with its own channel count, so p[3] is touched for RGBA alone.
  const std::uint8_t* p = image.pixel(x, y);
  switch (image.format) {
    case PixelFormat::Grey: return {p[0], p[0], p[0], 255};
    case PixelFormat::RGB: return {p[0], p[1], p[2], 255};
    case PixelFormat::RGBA: return {p[0], p[1], p[2], p[3]};
  }
  // Reached when the format is none of the cases above; it gives four zero bytes.
  return {};
}

// Reads four bytes, so it suits RGBA images such as the decoder's output, not a Grey or RGB
// source.
std::array<std::uint8_t, 4> rgbaAt(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(Png, EncodesEachFormatWithItsColourTypeAndDecodesToRgba) {
  struct Case {
    PixelFormat format;
    std::uint8_t colour_type;
  };
  // The numbers are the colour types of the PNG standard: 0 for grey, 2 for RGB and 6 for RGB with
  // alpha.
  for (const Case& c : {Case{PixelFormat::Grey, 0}, Case{PixelFormat::RGB, 2}, Case{PixelFormat::RGBA, 6}}) {
    SCOPED_TRACE(static_cast<int>(c.colour_type));
    const Image source = sampleImage(c.format);
    const auto png = EncodePng(source);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    // Stops the test before the header bytes at 24 and 25 are read from a result that is too
    // short.
    ASSERT_GT(png->size(), kColourTypeOffset);
    EXPECT_EQ((*png)[24], 8);  // bit depth
    EXPECT_EQ((*png)[kColourTypeOffset], c.colour_type);

    const auto decoded = DecodePng(*png);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    // The decoder's output format does not depend on the source: grey and RGB come back as RGBA as
    // well.
    EXPECT_EQ(decoded->format, PixelFormat::RGBA);
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(rgbaAt(*decoded, x, y), expectedRgba(source, x, y));
  }
}

TEST(Png, DecodesPaletteWithTransparencyAndSixteenBitGrey) {
  // 2 x 2, 1-bit palette {red, blue}, blue fully transparent; rows "0 1" and "1 0".
  const Bytes palette{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x48,
                      0x78, 0x9f, 0x67, 0x00, 0x00, 0x00, 0x06, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00,
                      0x00, 0xff, 0x6c, 0xa1, 0xfd, 0x8e, 0x00, 0x00, 0x00, 0x02, 0x74, 0x52, 0x4e, 0x53, 0xff,
                      0x00, 0xe5, 0xb7, 0x30, 0x4a, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c,
                      0x63, 0x70, 0x60, 0x68, 0x00, 0x00, 0x01, 0x44, 0x00, 0xc1, 0x3a, 0x7a, 0x1c, 0x56, 0x00,
                      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const auto pal = DecodePng(palette);
  ASSERT_TRUE(pal.has_value()) << pal.error().message;
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(rgbaAt(*pal, 0, 0), (Px{255, 0, 0, 255}));
  // A fully transparent pixel keeps its palette colour: blue stays 255 while alpha is 0.
  EXPECT_EQ(rgbaAt(*pal, 1, 0), (Px{0, 0, 255, 0}));
  EXPECT_EQ(rgbaAt(*pal, 0, 1), (Px{0, 0, 255, 0}));
  EXPECT_EQ(rgbaAt(*pal, 1, 1), (Px{255, 0, 0, 255}));

  // 2 x 1, 16-bit grey {0x1234, 0xffff}.
  const Bytes grey16{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                     0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00,
                     0x00, 0x81, 0xd9, 0xfc, 0x15, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                     0x9c, 0x63, 0x10, 0x32, 0xf9, 0xff, 0x1f, 0x00, 0x03, 0xe6, 0x02, 0x45, 0x2e, 0x42,
                     0x96, 0x75, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const auto g16 = DecodePng(grey16);
  ASSERT_TRUE(g16.has_value()) << g16.error().message;
  // Sixteen bits shrink to eight. 0x1234 is 4660, and 4660 / 257 is about 18.1, so taking the high
  // byte and scaling with rounding both give 0x12. The full value 0xffff becomes 255.
  EXPECT_EQ(rgbaAt(*g16, 0, 0), (Px{0x12, 0x12, 0x12, 255}));
  EXPECT_EQ(rgbaAt(*g16, 1, 0), (Px{255, 255, 255, 255}));
}

TEST(Png, RefusesBrokenOrOversizedInput) {
  const auto good = EncodePng(sampleImage(PixelFormat::RGB));
  ASSERT_TRUE(good.has_value());

  Bytes truncated(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2));
  Bytes bad_crc = *good;
  bad_crc[kColourTypeOffset + 3] ^= 0xff;  // inside the IHDR checksum
  Bytes text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

  // The list holds pointers, so the buffers are not copied into it.
  for (const Bytes* input : {&truncated, &bad_crc, &text}) {
    const auto decoded = DecodePng(*input);
    EXPECT_FALSE(decoded.has_value());
    // error() is read only when there is no value, so an unexpected success is reported by the
    // check above and goes no further.
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message.empty());
    }
  }
  EXPECT_FALSE(DecodePng(Bytes{}).has_value());

  // The sample is 3 x 2. Here the width of 3 exceeds 2 while the height fits, so one side over its
  // limit is enough.
  EXPECT_FALSE(DecodePng(*good, {.max_width = 2, .max_height = 100}).has_value());
  // Both sides fit, but 3 x 2 = 6 pixels exceed the 5 allowed, so the pixel limit works on its
  // own.
  EXPECT_FALSE(DecodePng(*good, {.max_width = 100, .max_height = 100, .max_pixels = 5}).has_value());
  // The limits are inclusive: an image that meets all three exactly is accepted.
  EXPECT_TRUE(DecodePng(*good, {.max_width = 3, .max_height = 2, .max_pixels = 6}).has_value());
}

TEST(Png, RefusesImagesThatDoNotMatchTheirBuffer) {
  // Three by two RGBA pixels need 24 bytes; after pop_back there are 23, and the encoder must
  // refuse instead of reading past the end.
  Image short_buffer = sampleImage(PixelFormat::RGBA);
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(EncodePng(short_buffer).has_value());
  // A zero width is refused even though the height is valid.
  EXPECT_FALSE(EncodePng(Image(0, 5, PixelFormat::RGB)).has_value());
}

}  // namespace vd_png_test

}  // namespace unit_utils
