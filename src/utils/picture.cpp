/*
 * Makes a PNG picture of a name's first letter, white on a coloured square. CreatePhoto picks a
 * colour at random, has DrawInitials fill the canvas and draw the letter, then encodes the result.
 * DrawInitials takes the font's face from a process-wide cache and holds the cache's mutex until
 * the letter is drawn, because the face and its glyph slot are shared by all callers. Failures
 * from FreeType or the encoder come back as error texts in a PictureError.
 */
#include "utils/picture.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <chrono>
#include <map>
#include <mutex>
#include <random>

namespace vd::utils {

namespace detail_picture {

// Letter size in pixels (350 pt at 72 dpi) and the pen position in 26.6 fixed
// point: the baseline lies at pixel row 390.
constexpr FT_F26Dot6 kLetterSize = 350 * 64;
constexpr FT_Pos kCanvasWidth26 = static_cast<FT_Pos>(kPhotoSize) * 64;
// 390 * 64 = 24960, a whole number of pixels.
constexpr FT_Pos kBaseline26 = 24960;

// FreeType objects are not thread-safe: one library and one face per font
// path, loaded on first use and used only under the mutex. A font that fails
// to load is not remembered, so a later call tries again.
class FontCache {
 public:
  static FontCache& instance() {
    static FontCache cache;
    return cache;
  }

  // Public because the lock must outlast face(): the caller goes on using the returned face, which
  // the cache still owns.
  std::mutex mu;

  // Call with mu held.
  std::expected<FT_Face, std::string> face(const std::string& path) {
    if (auto it = faces_.find(path); it != faces_.end()) return it->second;
    if (library_ == nullptr) {
      if (FT_Error err = FT_Init_FreeType(&library_); err != 0) {
        // Keeps the null test above true after a failure, so the next call tries to initialise
        // again.
        library_ = nullptr;
        return std::unexpected(describe("init freetype", err));
      }
    }
    FT_Face face = nullptr;
    if (FT_Error err = FT_New_Face(library_, path.c_str(), 0, &face); err != 0)
      return std::unexpected(describe("read font " + path, err));
    // A width of 0 means the same as the height; at 72 dpi a point is one pixel.
    if (FT_Error err = FT_Set_Char_Size(face, 0, kLetterSize, 72, 72); err != 0) {
      // The face is not in the map yet, so the destructor would not release it.
      FT_Done_Face(face);
      return std::unexpected(describe("font " + path, err));
    }
    faces_.emplace(path, face);
    return face;
  }

  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

 private:
  FontCache() = default;
  ~FontCache() {
    // Faces go before the library, since FT_Done_FreeType destroys whatever faces it still has.
    for (auto& [path, face] : faces_) FT_Done_Face(face);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  static std::string describe(const std::string& step, FT_Error err) {
    const char* text = FT_Error_String(err);
    std::string message = step + ": ";
    // FT_Error_String gives null when FreeType was built without its error texts; the number is
    // reported then.
    if (text != nullptr) {
      message += text;
    } else {
      message += "freetype error " + std::to_string(err);
    }
    return message;
  }

  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

// The first code point of a UTF-8 text; a malformed sequence reads as U+FFFD.
char32_t firstCodePoint(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return b0;
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (text.size() < length) return 0xFFFD;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    // Each continuation byte adds six bits: C3 89 starts as 3 and becomes 3 * 64 + 9 = 201,
    // U+00C9.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms (C0 80 gives 0, below the two-byte minimum of 0x80), values past the
  // Unicode range and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Draws the letter in white over the image, the glyph's coverage used as
// alpha. Call with the font cache's mutex held.
std::expected<void, std::string> drawLetter(FT_Face face, char32_t letter, Image& image) {
  // A character the font lacks loads its missing-glyph shape rather than failing. Embedded bitmaps
  // are turned off because the shift below needs an outline.
  if (FT_Error err = FT_Load_Char(face, letter, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP); err != 0)
    return std::unexpected("load glyph: freetype error " + std::to_string(err));
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::unexpected(std::string("load glyph: not an outline"));

  // Centres the letter by its advance width. A glyph wider than the canvas makes pen_x negative,
  // and the division then rounds down so that the fraction stays within 0..63: -100 gives pixel -2
  // and fraction 28.
  const FT_Pos pen_x = (kCanvasWidth26 - slot->advance.x) / 2;
  const FT_Pos pen_y = kBaseline26;
  // Whole pixels of the pen go into the blit position, the fraction into the
  // outline (outline y points up, image rows down).
  const FT_Pos pen_px = pen_x >= 0 ? pen_x / 64 : -((-pen_x + 63) / 64);
  const FT_Pos pen_py = pen_y / 64;
  FT_Outline_Translate(&slot->outline, pen_x - pen_px * 64, -(pen_y - pen_py * 64));
  if (FT_Error err = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL); err != 0)
    return std::unexpected("render glyph: freetype error " + std::to_string(err));

  const FT_Bitmap& bitmap = slot->bitmap;
  // A blank glyph, such as a space, is a success that leaves the plain background.
  if (bitmap.rows == 0 || bitmap.width == 0) return {};
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch <= 0)
    return std::unexpected(std::string("render glyph: unexpected bitmap layout"));

  // bitmap_top counts upwards from the baseline to the first row: with 250 the bitmap starts at
  // image row 390 - 250 = 140. Parts outside the image are skipped below.
  const long left = static_cast<long>(pen_px) + slot->bitmap_left;
  const long top = static_cast<long>(pen_py) - slot->bitmap_top;
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const long y = top + static_cast<long>(row);
    if (y < 0 || y >= static_cast<long>(image.height)) continue;
    const unsigned char* coverage = bitmap.buffer + static_cast<std::size_t>(row) * static_cast<unsigned>(bitmap.pitch);
    for (unsigned col = 0; col < bitmap.width; ++col) {
      const long x = left + static_cast<long>(col);
      if (x < 0 || x >= static_cast<long>(image.width)) continue;
      const unsigned alpha = coverage[col];
      if (alpha == 0) continue;
      std::uint8_t* px = image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      // Blends towards 255, with 127 added to round to nearest: alpha 128 over 100 gives 45467 /
      // 255 = 178.
      for (std::size_t c = 0; c < 3; ++c)
        px[c] = static_cast<std::uint8_t>((255u * alpha + px[c] * (255u - alpha) + 127u) / 255u);
    }
  }
  return {};
}

}  // namespace detail_picture

std::expected<Image, PictureError> DrawInitials(std::string_view name, std::size_t colour_index,
                                                std::string_view font_path) {
  namespace d = detail_picture;
  if (name.empty()) return std::unexpected(PictureError{"picture: empty name"});
  if (colour_index >= kPhotoColours.size()) return std::unexpected(PictureError{"picture: no such colour"});

  Image image(kPhotoSize, kPhotoSize, PixelFormat::RGB);
  const PhotoColour colour = kPhotoColours[colour_index];
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    image.pixels[i] = colour.red;
    image.pixels[i + 1] = colour.green;
    image.pixels[i + 2] = colour.blue;
  }

  auto& cache = d::FontCache::instance();
  // Held through drawLetter, which overwrites the face's one glyph slot.
  std::lock_guard lock(cache.mu);
  auto face = cache.face(std::string(font_path));
  if (!face) return std::unexpected(PictureError{std::move(face.error())});
  if (auto drawn = d::drawLetter(*face, d::firstCodePoint(name), image); !drawn)
    return std::unexpected(PictureError{std::move(drawn.error())});
  return image;
}

std::expected<std::vector<std::uint8_t>, PictureError> CreatePhoto(std::string_view /*id*/, std::string_view name,
                                                                   std::string_view font_path) {
  const auto seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::mt19937_64 generator(seed);
  // Both ends are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, kPhotoColours.size() - 1);

  auto image = DrawInitials(name, pick(generator), font_path);
  if (!image) return std::unexpected(std::move(image.error()));
  auto png = EncodePng(*image);
  if (!png) return std::unexpected(PictureError{std::move(png.error().message)});
  return std::move(*png);
}

}  // namespace vd::utils
