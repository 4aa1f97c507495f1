#pragma once

// The generated user picture: the first letter of a name in white on one of
// nine coloured squares, 512 x 512 pixels, drawn with FreeType.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "utils/png.hpp"

namespace vd::utils {

inline constexpr std::string_view kDefaultPhotoFont = "fonts/DejaVuSans.ttf";
inline constexpr std::uint32_t kPhotoSize = 512;

struct PhotoColour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The background colours, indexed 0 to 8.
inline constexpr std::array<PhotoColour, 9> kPhotoColours{{
    {156, 39, 176},
    {33, 150, 243},
    {103, 58, 183},
    {63, 81, 181},
    {0, 188, 212},
    {0, 150, 136},
    {76, 175, 80},
    {121, 85, 72},
    {96, 125, 139},
}};

struct PictureError {
  std::string message;
};

// Draws the initials picture of `name` on the background colour of
// `colour_index` (0 to 8) as an RGB image. The letter is the first Unicode
// code point of the name, case kept. Fails when the name is empty, the index
// is out of range, or the font cannot be read or parsed. The font is loaded
// once per path and shared under a lock, so this may be called from any thread.
std::expected<Image, PictureError> DrawInitials(std::string_view name, std::size_t colour_index,
                                                std::string_view font_path = kDefaultPhotoFont);

// The picture of a new user as PNG bytes (8-bit RGB, colour type 2) on a
// background colour picked at random. The id takes no part in the drawing.
std::expected<std::vector<std::uint8_t>, PictureError> CreatePhoto(std::string_view id, std::string_view name,
                                                                   std::string_view font_path = kDefaultPhotoFont);

}  // namespace vd::utils
