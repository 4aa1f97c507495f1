// The pure rules of the account operations (app/accounts.hpp).

#include <openssl/evp.h>

#include "app/accounts.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"
#include "utils/token.hpp"

namespace vd::app {

namespace detail_accounts_rules {

// The high four bits go first, then the low four: the byte 0xAF splits into 10 and 15 and gives
// "af". n bytes give 2n digits, the size reserved.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool containsAny(std::string_view s, std::string_view set) { return s.find_first_of(set) != std::string_view::npos; }

}  // namespace detail_accounts_rules

// Stops at the first rule broken, and a rule left unset counts as switched on: with nothing
// configured, "Abcdef1!" passes with its 8 bytes and "Abcdef12" is refused for want of a special
// character.
std::expected<void, AppError> CheckPasswordPolicy(const domain::PasswordSettings& settings, std::string_view password) {
  const std::int64_t min_length = settings.PasswordMinLength.value_or(8);
  // Compares as signed numbers, so a negative minimum refuses nobody instead of turning into a
  // huge unsigned one. Bytes are counted: a letter that UTF-8 writes in two bytes counts twice.
  if (static_cast<std::int64_t>(password.size()) < min_length) {
    return std::unexpected(AppError{"password is too short", 400});
  }
  if (settings.UpperLowerCharacters.value_or(true) &&
      (!detail_accounts_rules::containsAny(password, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") ||
       !detail_accounts_rules::containsAny(password, "abcdefghijklmnopqrstuvwxyz"))) {
    return std::unexpected(AppError{"password must include uppercase and lowercase characters", 400});
  }
  if (settings.NumericCharacters.value_or(true) && !detail_accounts_rules::containsAny(password, "0123456789")) {
    return std::unexpected(AppError{"password must include numeric characters", 400});
  }
  if (settings.SpecialCharacters.value_or(true) && !detail_accounts_rules::containsAny(password, "!@#$%^&*)(+=._-")) {
    return std::unexpected(AppError{"password must include special characters", 400});
  }
  // bcrypt reads only 72 bytes and stops at a NUL: such a password cannot be
  // stored safely, so it is refused before anything is hashed or written.
  if (password.size() > utils::kBcryptMaxPasswordBytes) {
    return std::unexpected(AppError{"password is too long", 400});
  }
  if (password.find('\0') != std::string_view::npos) {
    return std::unexpected(AppError{"password must not contain NUL characters", 400});
  }
  return {};
}

std::expected<std::string, std::string> NewLinkText() {
  unsigned char bytes[20];
  // A failure must end here: the buffer is not initialised and would otherwise become the link.
  if (auto r = utils::RandomBytes(bytes, sizeof bytes); !r) return std::unexpected(r.error());
  return detail_accounts_rules::hex(bytes, sizeof bytes);
}

std::string HashSha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  return detail_accounts_rules::hex(digest, n);
}

bool IsValidPhotoName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed because the set holds a NUL; without it the view would end before that
  // character and a name with a NUL would pass.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string NewPhotoName() { return "Photo-" + utils::NewUUID(); }

std::string LowerEmail(std::string_view email) {
  std::string out(email);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsInlineImageType(std::string_view content_type) {
  static constexpr std::string_view kTypes[] = {"image/png",  "image/jpeg", "image/gif",
                                                "image/webp", "image/bmp",  "image/x-icon"};
  for (auto t : kTypes) {
    // The whole text must match: "image/png; x=1" is refused, and so is "image/svg+xml", which is
    // not listed.
    if (content_type == t) return true;
  }
  return false;
}

}  // namespace vd::app
