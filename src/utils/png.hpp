#pragma once

// PNG encoding and decoding over libpng. All libpng state, including its
// setjmp-based error handling, stays inside png.cpp; callers see plain
// buffers and an error text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vd::utils {

// Layout of one pixel in an 8-bit image buffer. The value is the number of
// bytes per pixel.
enum class PixelFormat : std::uint8_t {
  Grey = 1,  // PNG colour type 0
  RGB = 3,   // PNG colour type 2
  RGBA = 4,  // PNG colour type 6
};

// An 8-bit image: rows top to bottom, no padding between rows, so
// pixels.size() == width * height * bytes per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::RGBA;
  std::vector<std::uint8_t> pixels;

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h, PixelFormat f);

  std::size_t bytesPerPixel() const { return static_cast<std::size_t>(format); }
  std::size_t stride() const { return width * bytesPerPixel(); }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return pixels.data() + y * stride() + x * bytesPerPixel(); }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + y * stride() + x * bytesPerPixel();
  }
};

struct PngError {
  std::string message;
};

// Limits applied when decoding untrusted input.
struct PngDecodeLimits {
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  std::size_t max_pixels = 64u * 1024u * 1024u;  // width * height
};

// Encodes the image as an 8-bit, non-interlaced PNG whose colour type follows
// image.format. Fails on empty or inconsistent images.
std::expected<std::vector<std::uint8_t>, PngError> EncodePng(const Image& image);

// Decodes any PNG (palette, grey, grey+alpha, RGB, RGBA; 1 to 16 bits;
// interlaced or not) into 8-bit RGBA. Data that is not a PNG, is truncated or
// corrupt (bad checksums included), or describes an image beyond the limits
// is an error.
std::expected<Image, PngError> DecodePng(std::span<const std::uint8_t> data, const PngDecodeLimits& limits = {});

}  // namespace vd::utils
