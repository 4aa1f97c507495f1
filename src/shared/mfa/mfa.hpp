#pragma once

// Time-based one-time codes for two-factor sign-in: the shared secret, the
// provisioning text and its QR picture, and the code checks (HMAC-SHA1,
// 6 digits, 30-second steps, one step of tolerance either way).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vd::mfa {

inline constexpr std::string_view kIssuer = "Verdane";
inline constexpr std::size_t kSecretBytes = 20;
inline constexpr unsigned kDigits = 6;
inline constexpr unsigned kStepSeconds = 30;

// Error texts of the code checks.
inline constexpr std::string_view kInvalidToken = "invalid token";
inline constexpr std::string_view kActivateParseError = "unable to parse token";
inline constexpr std::string_view kValidateParseError = "unable to parse the token";

struct Error {
  std::string message;
  // What went wrong underneath (the code reader's text for an unreadable
  // code, the library's text otherwise); for the log, never for the answer.
  std::string cause;
};

struct GeneratedSecret {
  std::string secret;             // base32, 32 characters for the 20-byte secret
  std::vector<std::uint8_t> png;  // the QR picture of the provisioning text
};

// `size` bytes from the cryptographic random source in standard base32
// (RFC 4648 alphabet, '=' padding when size is not a multiple of 5).
std::expected<std::string, Error> newRandomBase32String(std::size_t size);

// "otpauth://totp/Verdane:<email>?secret=<secret>&issuer=Verdane".
std::string ProvisioningText(std::string_view email, std::string_view secret);

// The text as a QR code of error-correction level H in the smallest version
// that holds it, black modules on white, 8 pixels per module, a 4-module
// border, as PNG bytes. A text too long for any version is an error.
std::expected<std::vector<std::uint8_t>, Error> QrPng(std::string_view text);

// A new secret for the user with this e-mail and its QR picture.
std::expected<GeneratedSecret, Error> GenerateSecret(std::string_view email);

// The 6-digit code of the secret (base32) at the given Unix time.
std::expected<std::string, Error> GenerateCode(std::string_view secret, std::int64_t unix_seconds);

// Checks a code against the stored secret at the current time (or at
// `unix_seconds`). Errors: kInvalidToken for a well-formed code that does not
// match (also for an empty or unreadable stored secret), kActivateParseError
// / kValidateParseError for a code that cannot be read.
std::expected<void, Error> Activate(std::string_view secret, std::string_view code);
std::expected<void, Error> Activate(std::string_view secret, std::string_view code, std::int64_t unix_seconds);
std::expected<void, Error> ValidateToken(std::string_view secret, std::string_view code);
std::expected<void, Error> ValidateToken(std::string_view secret, std::string_view code, std::int64_t unix_seconds);

}  // namespace vd::mfa
