/*
 * Makes and checks the time-based codes of two-factor sign-in with liboath, and draws the
 * provisioning text as a QR picture. A new secret runs from random bytes through base32 into the
 * provisioning text, then through the QR encoder into a PNG. Both checking entry points end in one
 * shared routine and differ only in the message given for an unreadable code. Generating and
 * checking first make sure that liboath is initialised, then decode the base32 secret back to the
 * raw key. Failures come back as Error values with a short message and the underlying cause.
 */
#include "shared/mfa/mfa.hpp"

#include <liboath/oath.h>
#include <openssl/rand.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "utils/png.hpp"

namespace vd::mfa {

namespace detail_mfa {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int kQrModulePixels = 8;
constexpr int kQrBorderModules = 4;

// liboath must be initialised once per process before any other call.
const std::expected<void, Error>& oathReady() {
  // A function-local static, so concurrent first callers wait for one initialisation. Its result
  // is kept, so a failure is reported to every later caller and not retried.
  static const std::expected<void, Error> ready = []() -> std::expected<void, Error> {
    if (int rc = oath_init(); rc != OATH_OK) return std::unexpected(Error{"init oath", oath_strerror(rc)});
    return {};
  }();
  return ready;
}

// Bytes enter `buffer` from the right and leave as 5-bit digits from the left; `bits` counts those
// not yet written. Used bits are not cleared, as the mask drops them. The single byte 0xFF gives
// digit 31 ('7') and leaves 3 bits, which are shifted left by 2 to make 28 ('4'), so the result is
// "74======". Twenty bytes are 160 bits, exactly 32 digits without padding.
std::string base32(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve((size + 4) / 5 * 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1F]);
  while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

// liboath allocates the decoded key with malloc, so it must go back through free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The raw key of a base32 secret. An empty or unreadable secret never admits
// a code: a key nobody holds cannot be right, and an empty key would make
// every user's codes computable by anyone.
std::expected<std::string, Error> decodeSecret(std::string_view secret) {
  if (secret.empty()) return std::unexpected(Error{std::string(kInvalidToken), "no secret stored"});
  char* raw = nullptr;
  std::size_t raw_size = 0;
  int rc = oath_base32_decode(secret.data(), secret.size(), &raw, &raw_size);
  // Takes ownership before the result is looked at, so that each return below frees the buffer;
  // free accepts the null left by a failed decode.
  std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc != OATH_OK) return std::unexpected(Error{std::string(kInvalidToken), oath_strerror(rc)});
  if (raw_size == 0) return std::unexpected(Error{std::string(kInvalidToken), "no secret stored"});
  return std::string(raw, raw_size);
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  // Nothing but white space, or nothing at all: without this return, npos would go into the length
  // arithmetic below.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a code: 6 characters starting with a digit, or 8 starting with 1-9,
// all decimal digits. Returns the reader's complaint for anything else.
std::expected<std::string_view, std::string> readCode(std::string_view code) {
  // The length is tested first, so code[0] is not read from an empty text. Only the first
  // character is judged here; the loop below rejects the likes of "12a456".
  const bool six = code.size() == 6 && isDigit(code[0]);
  const bool eight = code.size() == 8 && code[0] >= '1' && code[0] <= '9';
  if (!six && !eight) return std::unexpected("token \"" + std::string(code) + "\" is not a 6 or 8 digit code");
  for (char c : code) {
    if (!isDigit(c)) return std::unexpected("parsing \"" + std::string(code) + "\": invalid syntax");
  }
  return code;
}

// The code is read before the secret is touched, so an unreadable code gives `parse_error`
// whatever is stored. Everything after that fails as kInvalidToken, and only the cause tells a
// wrong code from a bad secret.
std::expected<void, Error> check(std::string_view secret, std::string_view code, std::int64_t unix_seconds,
                                 std::string_view parse_error) {
  const auto token = readCode(trimSpace(code));
  if (!token) return std::unexpected(Error{std::string(parse_error), token.error()});
  // 8-digit codes are scratch codes; none are kept, so none match.
  if (token->size() != kDigits) return std::unexpected(Error{std::string(kInvalidToken), "no scratch codes"});

  // When the library cannot start, the code is refused, not let through.
  if (const auto& ready = oathReady(); !ready)
    return std::unexpected(Error{std::string(kInvalidToken), ready.error().cause});
  const auto key = decodeSecret(secret);
  if (!key) return std::unexpected(key.error());

  // liboath wants a NUL-terminated text, which a view into the caller's string does not promise.
  const std::string otp(*token);
  // Steps are counted from Unix time 0, with a window of 1. At time 59 the step is 59 / 30 = 1, so
  // the codes of steps 0, 1 and 2 are accepted.
  const int rc =
      oath_totp_validate(key->data(), key->size(), static_cast<time_t>(unix_seconds), kStepSeconds, 0, 1, otp.c_str());
  // A match returns its distance in steps, which may be above 0; errors are negative. Comparing
  // with OATH_OK alone would refuse codes from a neighbouring step.
  if (rc >= 0) return {};
  return std::unexpected(Error{std::string(kInvalidToken), oath_strerror(rc)});
}

}  // namespace detail_mfa

std::expected<std::string, Error> newRandomBase32String(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  // RAND_bytes reports success as exactly 1. Size 0 skips it and yields an empty string.
  if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1)
    return std::unexpected(Error{"random source failed", "RAND_bytes failed"});
  return detail_mfa::base32(bytes.data(), bytes.size());
}

std::string ProvisioningText(std::string_view email, std::string_view secret) {
  std::string text = "otpauth://totp/";
  text.append(kIssuer).append(":").append(email);
  text.append("?secret=").append(secret);
  text.append("&issuer=").append(kIssuer);
  return text;
}

std::expected<std::vector<std::uint8_t>, Error> QrPng(std::string_view text) {
  namespace d = detail_mfa;
  // The copy supplies the terminator that QRcode_encodeString needs. That call would stop at a NUL
  // inside the text, so such a text goes to QRcode_encodeData, which takes a length.
  const std::string input(text);
  // The encoder returns null on failure and leaves the reason in errno; clearing it first keeps an
  // older ERANGE from being taken for this call's.
  errno = 0;
  // Version 0 asks for the smallest version that holds the text.
  QRcode* raw = input.find('\0') == std::string::npos
                    ? QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1)
                    : QRcode_encodeData(static_cast<int>(input.size()),
                                        reinterpret_cast<const unsigned char*>(input.data()), 0, QR_ECLEVEL_H);
  if (raw == nullptr) {
    const int err = errno;
    const char* cause = err == ERANGE ? "data too long for any QR version" : "encoding failed";
    return std::unexpected(Error{std::string("qr code: ") + cause, cause});
  }
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(raw, &QRcode_free);

  // The border counts on both sides: a 21-module code is 21 + 2 * 4 = 29 modules, or 232 pixels,
  // wide.
  const int modules = qr->width + 2 * d::kQrBorderModules;
  const auto side = static_cast<std::uint32_t>(modules * d::kQrModulePixels);
  utils::Image image(side, side, utils::PixelFormat::Grey);
  // White everywhere first, border included; the loops then paint only the dark modules.
  std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{255});
  for (int my = 0; my < qr->width; ++my) {
    for (int mx = 0; mx < qr->width; ++mx) {
      // Only the lowest bit of a module's byte is its colour (1 is dark); the other bits describe
      // the module's role in the symbol.
      if ((qr->data[my * qr->width + mx] & 1) == 0) continue;
      const auto x0 = static_cast<std::uint32_t>((mx + d::kQrBorderModules) * d::kQrModulePixels);
      const auto y0 = static_cast<std::uint32_t>((my + d::kQrBorderModules) * d::kQrModulePixels);
      for (std::uint32_t y = y0; y < y0 + d::kQrModulePixels; ++y)
        std::fill_n(image.pixel(x0, y), d::kQrModulePixels, std::uint8_t{0});
    }
  }
  auto png = utils::EncodePng(image);
  if (!png) return std::unexpected(Error{"qr code: " + png.error().message, png.error().message});
  return std::move(*png);
}

std::expected<GeneratedSecret, Error> GenerateSecret(std::string_view email) {
  auto secret = newRandomBase32String(kSecretBytes);
  if (!secret) return std::unexpected(secret.error());
  auto png = QrPng(ProvisioningText(email, *secret));
  if (!png) return std::unexpected(png.error());
  // The secret is moved only now, after the provisioning text has copied it.
  return GeneratedSecret{std::move(*secret), std::move(*png)};
}

std::expected<std::string, Error> GenerateCode(std::string_view secret, std::int64_t unix_seconds) {
  namespace d = detail_mfa;
  if (const auto& ready = d::oathReady(); !ready) return std::unexpected(ready.error());
  const auto key = d::decodeSecret(secret);
  if (!key) return std::unexpected(key.error());
  // One more than the digits, for the terminator liboath writes.
  char otp[kDigits + 1] = {};
  const int rc =
      oath_totp_generate(key->data(), key->size(), static_cast<time_t>(unix_seconds), kStepSeconds, 0, kDigits, otp);
  if (rc != OATH_OK) {
    const std::string cause = oath_strerror(rc);
    return std::unexpected(Error{"generate code: " + cause, cause});
  }
  return std::string(otp, kDigits);
}

std::expected<void, Error> Activate(std::string_view secret, std::string_view code) {
  return Activate(secret, code, static_cast<std::int64_t>(std::time(nullptr)));
}

std::expected<void, Error> Activate(std::string_view secret, std::string_view code, std::int64_t unix_seconds) {
  return detail_mfa::check(secret, code, unix_seconds, kActivateParseError);
}

std::expected<void, Error> ValidateToken(std::string_view secret, std::string_view code) {
  return ValidateToken(secret, code, static_cast<std::int64_t>(std::time(nullptr)));
}

std::expected<void, Error> ValidateToken(std::string_view secret, std::string_view code, std::int64_t unix_seconds) {
  return detail_mfa::check(secret, code, unix_seconds, kValidateParseError);
}

}  // namespace vd::mfa
