#include "shared/mfa/mfa.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "utils/png.hpp"

namespace unit_shared_mfa {

namespace vd_mfa_test {

namespace mfa = vd::mfa;

// The RFC 6238 SHA-1 key "12345678901234567890" in base32.
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(MfaCodes, MatchTheRfc6238Sha1Vectors) {
  // The RFC lists 8 digits; 6-digit codes are their last six.
  const struct {
    std::int64_t time;
    const char* code;
  } vectors[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.time);
    const auto code = mfa::GenerateCode(kRfcSecret, v.time);
    ASSERT_TRUE(code.has_value()) << code.error().cause;
    EXPECT_EQ(*code, v.code);
    EXPECT_TRUE(mfa::ValidateToken(kRfcSecret, v.code, v.time).has_value());
    EXPECT_TRUE(mfa::Activate(kRfcSecret, v.code, v.time).has_value());
  }
}

TEST(MfaCodes, AcceptOneStepEitherWayAndNoMore) {
  const std::int64_t made = 1111111110;  // the first second of a step
  const auto code = mfa::GenerateCode(kRfcSecret, made);
  ASSERT_TRUE(code.has_value());
  const struct {
    std::int64_t offset;
    bool accepted;
  } cases[] = {{0, true},   {29, true}, {30, true},  {59, true},   {60, false},
               {90, false}, {-1, true}, {-30, true}, {-31, false}, {-60, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto result = mfa::ValidateToken(kRfcSecret, *code, made + c.offset);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!result) {
      EXPECT_EQ(result.error().message, mfa::kInvalidToken);
    }
  }
}

TEST(MfaCodes, ReadCodesAsTheFormatAllows) {
  const std::int64_t now = 1111111111;  // code "050471"
  const struct {
    const char* code;
    const char* error;  // nullptr: accepted; "parse": the parse error of each operation
  } cases[] = {
      {"050471", nullptr},
      {"  050471\t\n", nullptr},
      {"050472", "invalid token"},
      {"12345678", "invalid token"},  // a well-formed scratch code; none are kept
      {"05047", "parse"},
      {"0504711", "parse"},
      {"01234567", "parse"},
      {"05a471", "parse"},
      {"+50471", "parse"},
      {"-50471", "parse"},
      {"", "parse"},
      {"0504 71", "parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto activated = mfa::Activate(kRfcSecret, c.code, now);
    const auto validated = mfa::ValidateToken(kRfcSecret, c.code, now);
    if (c.error == nullptr) {
      EXPECT_TRUE(activated.has_value());
      EXPECT_TRUE(validated.has_value());
    } else if (std::string_view(c.error) == "parse") {
      ASSERT_FALSE(activated.has_value());
      ASSERT_FALSE(validated.has_value());
      EXPECT_EQ(activated.error().message, "unable to parse token");
      EXPECT_EQ(validated.error().message, "unable to parse the token");
      EXPECT_FALSE(activated.error().cause.empty());
    } else {
      ASSERT_FALSE(activated.has_value());
      ASSERT_FALSE(validated.has_value());
      EXPECT_EQ(activated.error().message, c.error);
      EXPECT_EQ(validated.error().message, c.error);
    }
  }
}

TEST(MfaCodes, NoStoredSecretAdmitsNoCode) {
  // HMAC-SHA1 with an empty key at t=59 gives this code; it must not pass.
  for (std::string_view secret : {std::string_view{}, std::string_view{"not base32!"}}) {
    const auto result = mfa::Activate(secret, "812658", 59);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, mfa::kInvalidToken);
  }
}

TEST(MfaSecret, IsThirtyTwoBase32CharactersAndFresh) {
  const std::regex shape("^[A-Z2-7]{32}$");
  const auto a = mfa::GenerateSecret("anna@example.com");
  const auto b = mfa::GenerateSecret("anna@example.com");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(std::regex_match(a->secret, shape)) << a->secret;
  EXPECT_NE(a->secret, b->secret);

  // Codes made from a fresh secret check against it.
  const auto code = mfa::GenerateCode(a->secret, 1700000000);
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(mfa::ValidateToken(a->secret, *code, 1700000000).has_value());

  // Sizes that do not fill the last 40-bit group are padded.
  const auto one = mfa::newRandomBase32String(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(std::regex_match(*one, std::regex("^[A-Z2-7]{2}={6}$"))) << *one;
}

TEST(MfaSecret, ProvisioningTextNamesTheIssuerTwiceAndKeepsValuesAsTheyAre) {
  EXPECT_EQ(mfa::ProvisioningText("anna+x@example.com", "ABC234"),
            "otpauth://totp/Verdane:anna+x@example.com?secret=ABC234&issuer=Verdane");
}

std::string decodeWithZbar(const std::vector<std::uint8_t>& png) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("mfa_qr_" + std::to_string(::getpid()) + ".png");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::string text;
  if (FILE* pipe = ::popen(("zbarimg --raw -q '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(MfaQr, PictureDecodesToTheProvisioningText) {
  const auto generated = mfa::GenerateSecret("jānis.bērziņš@example.lv");
  ASSERT_TRUE(generated.has_value()) << generated.error().message;

  const auto image = vd::utils::DecodePng(generated->png);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->width, image->height);
  // 8 pixels per module, 4 modules of border, 4v+17 modules for version v.
  ASSERT_EQ(image->width % 8, 0u);
  const std::uint32_t modules = image->width / 8 - 8;
  EXPECT_EQ((modules - 17) % 4, 0u);
  for (std::uint32_t i = 0; i < 32; ++i) {  // border is white
    EXPECT_EQ(image->pixel(i, i)[0], 255);
    EXPECT_EQ(image->pixel(image->width - 1 - i, i)[0], 255);
  }
  EXPECT_EQ(image->pixel(32, 32)[0], 0);  // top-left finder pattern starts here
  EXPECT_EQ(image->pixel(39, 39)[0], 0);

  // The format information beside the top-left finder carries the
  // error-correction level: after unmasking, its two top bits are 10 for H.
  const auto dark = [&](std::uint32_t mx, std::uint32_t my) {
    return image->pixel(32 + mx * 8 + 4, 32 + my * 8 + 4)[0] == 0;  // centre of module (mx, my)
  };
  const std::pair<std::uint32_t, std::uint32_t> format_modules[15] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4},
                                                                      {8, 5}, {8, 7}, {8, 8}, {7, 8}, {5, 8},
                                                                      {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  unsigned format = 0;
  for (unsigned bit = 0; bit < 15; ++bit)
    if (dark(format_modules[bit].first, format_modules[bit].second)) format |= 1u << bit;
  EXPECT_EQ((format ^ 0x5412u) >> 13, 2u) << "format bits " << format;

  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  EXPECT_EQ(decodeWithZbar(generated->png), mfa::ProvisioningText("jānis.bērziņš@example.lv", generated->secret));
}

TEST(MfaQr, RefusesTextBeyondTheLargestVersion) {
  const auto png = mfa::QrPng(std::string(2000, 'x'));  // level H holds at most 1,273 bytes
  ASSERT_FALSE(png.has_value());
  EXPECT_FALSE(png.error().message.empty());
}

}  // namespace vd_mfa_test

}  // namespace unit_shared_mfa
