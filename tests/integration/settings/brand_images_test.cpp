// Brand images: PNG only, re-encoded, written whole or not at all; the front
// end's own picture stands in for a missing one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "utils/png.hpp"

namespace integration_settings {

namespace fs = std::filesystem;
using settings_test::LocalApp;

namespace brand_images_test {

// A noisy picture, so that its PNG form is some kilobytes long.
std::string png(std::uint32_t side, std::uint8_t seed) {
  vd::utils::Image img(side, side, vd::utils::PixelFormat::RGB);
  // The + 1 keeps the state nonzero for seed 0, since xorshift started at zero yields nothing but
  // zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& p : img.pixels) {
    // One xorshift step is taken per byte: the same seed gives the same picture again, and the
    // noise leaves PNG little to compress.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    p = static_cast<std::uint8_t>(x);
  }
  auto bytes = vd::utils::EncodePng(img);
  EXPECT_TRUE(bytes);
  return std::string(bytes->begin(), bytes->end());
}

// A missing file reads as an empty string, so a comparison with saved bytes fails rather than
// throws.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that do not decode give 0, so a match with a real width also shows that the file is a
// readable PNG.
std::uint32_t widthOf(const std::string& file) {
  auto img = vd::utils::DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  return img ? img->width : 0;
}

}  // namespace brand_images_test

using brand_images_test::png;
using brand_images_test::slurp;
using brand_images_test::widthOf;

TEST(BrandImages, SavedPngIsReencodedUnderItsKindAndServedInsteadOfTheDefault) {
  LocalApp l;
  auto& settings = l.settings();
  ASSERT_TRUE(settings.SaveCustomBrandImage(png(7, 1), "favicon"));
  // The width is compared rather than the bytes, because the stored file is a new encoding of the
  // upload.
  EXPECT_EQ(widthOf(slurp(l.brand() / "favicon.png")), 7u);
  EXPECT_FALSE(fs::exists(l.brand() / "logo.png"));

  EXPECT_EQ(*settings.GetCustomBrandImage("favicon"), (l.brand() / "favicon.png").string());
  EXPECT_EQ(*settings.GetCustomBrandImage("logo"), "frontend/dist/logo.png");
  EXPECT_EQ(*settings.GetCustomBrandImage("background"), "frontend/dist/background.png");
  // No temporary file is left beside the image.
  EXPECT_EQ(std::distance(fs::directory_iterator(l.brand()), fs::directory_iterator()), 1);
}

TEST(BrandImages, RefusedUploadsKeepTheStoredImage) {
  LocalApp l;
  auto& settings = l.settings();
  ASSERT_TRUE(settings.SaveCustomBrandImage(png(5, 2), "logo"));
  const std::string before = slurp(l.brand() / "logo.png");

  // The first two rows send a bad picture under a good kind, the last two a good picture under a
  // bad kind; the message shows which check refused.
  struct Case {
    std::string file, kind;
    int status;
    std::string message;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", "logo", 400, "Failed to save image"},  // a JPEG
      {png(5, 3).substr(0, 60), "logo", 400, "Failed to save image"},                 // a cut-off PNG
      {png(5, 4), "", 400, "Bad request"},
      {png(5, 4), "../logo", 400, "Bad request"},
  };
  for (const auto& k : cases) {
    auto r = settings.SaveCustomBrandImage(k.file, k.kind);
    ASSERT_FALSE(r) << k.kind;
    EXPECT_EQ(r.error().status, k.status) << k.kind;
    EXPECT_EQ(r.error().message, k.message) << k.kind;
  }
  EXPECT_EQ(slurp(l.brand() / "logo.png"), before);
}

TEST(BrandImages, AFailedWriteAnswers500AndLeavesTheOldImageWhole) {
  LocalApp l;
  auto& settings = l.settings();
  ASSERT_TRUE(settings.SaveCustomBrandImage(png(4, 5), "background"));
  const std::string before = slurp(l.brand() / "background.png");
  const std::string large = png(64, 6);
  // The large image must exceed 1024 bytes, or the size limit below would not be reached and the
  // save would succeed.
  ASSERT_GT(large.size(), before.size() + 1024);

  // Files may not grow past 1 KiB while the new image is written.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Copying the old limits keeps the hard limit as it was, so the soft limit can be raised again
  // afterwards.
  rlimit small = old_limit;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Writing past the limit normally raises SIGXFSZ, which ends the process; with the signal
  // ignored the write fails with an error that the save can report. Limit and handler are restored
  // before the first assertion, which may leave the test early.
  auto r = settings.SaveCustomBrandImage(large, "background");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().message, "Failed to save image");
  EXPECT_EQ(slurp(l.brand() / "background.png"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(l.brand()), fs::directory_iterator()), 1);

  // A brand folder that does not exist fails the same way.
  fs::remove_all(l.brand());
  auto missing = settings.SaveCustomBrandImage(large, "logo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 500);
}

TEST(BrandImages, RemovalAndUnknownKinds) {
  LocalApp l;
  auto& settings = l.settings();
  auto none = settings.RemoveAppearanceImage("logo");
  ASSERT_FALSE(none);
  // With nothing stored the default is in use and may not be removed: that is a 403, where an
  // unknown kind gets 400 below.
  EXPECT_EQ(none.error().status, 403);
  EXPECT_EQ(none.error().message, "can't remove default logo");

  ASSERT_TRUE(settings.SaveCustomBrandImage(png(3, 7), "logo"));
  ASSERT_TRUE(settings.RemoveAppearanceImage("logo"));
  EXPECT_FALSE(fs::exists(l.brand() / "logo.png"));
  EXPECT_EQ(*settings.GetCustomBrandImage("logo"), "frontend/dist/logo.png");

  // Other kinds never reach the brand folder itself.
  for (std::string kind : {"", "logo.png", "../brand", "LOGO", "."}) {
    // Matching is exact: LOGO fails on case and logo.png on its extension, while an empty kind, a
    // dot and ../brand would name the folder itself if joined to its path.
    auto get = settings.GetCustomBrandImage(kind);
    ASSERT_FALSE(get) << kind;
    EXPECT_EQ(get.error().status, 404) << kind;
    auto del = settings.RemoveAppearanceImage(kind);
    ASSERT_FALSE(del) << kind;
    EXPECT_EQ(del.error().status, 400) << kind;
    EXPECT_EQ(del.error().message, "Bad request") << kind;
  }
  EXPECT_TRUE(fs::is_directory(l.brand()));
}

}  // namespace integration_settings
