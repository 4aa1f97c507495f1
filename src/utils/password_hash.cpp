#include "utils/password_hash.hpp"
#include "utils/token.hpp"

#include <crypt.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace vd::utils {

namespace detail_password_hash {

std::atomic<int> cost_override{0};

constexpr std::size_t kHashLength = 60;  // "$2a$" + "NN$" + 22 salt + 31 hash
constexpr std::string_view kWrittenPrefix = "$2a$";
constexpr std::string_view kComputedPrefix = "$2b$";

bool hashablePassword(std::string_view password) {
  return password.size() <= kBcryptMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// Runs bcrypt for a "$2b$" setting; empty on failure (libcrypt answers a
// failure with a text that begins with '*').
std::string runCrypt(std::string_view password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();  // ~32 KB: keep it off the stack
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string phrase(password);
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  std::string result = (out == nullptr || out[0] == '*') ? std::string() : std::string(out);
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace detail_password_hash

void setBcryptCostForTests(int cost) { detail_password_hash::cost_override.store(cost); }

std::expected<std::string, std::string> HashPassword(std::string_view password, int cost) {
  namespace d = detail_password_hash;
  if (password.size() > kBcryptMaxPasswordBytes) {
    return std::unexpected("bcrypt: password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return std::unexpected("bcrypt: password contains a NUL byte");
  }
  if (const int forced = d::cost_override.load(); forced != 0) cost = forced;
  if (cost < 4 || cost > 31) {
    return std::unexpected("bcrypt: cost " + std::to_string(cost) + " is outside the allowed range (4,31)");
  }

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt draws the salt from the system's source.
  if (crypt_gensalt_rn(std::string(d::kComputedPrefix).c_str(), static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    return std::unexpected(std::string("bcrypt: cannot make a salt: ") + std::strerror(errno));
  }
  std::string hash = d::runCrypt(password, setting);
  if (hash.size() != d::kHashLength || !hash.starts_with(d::kComputedPrefix)) {
    return std::unexpected("bcrypt: hashing failed");
  }
  hash.replace(0, d::kWrittenPrefix.size(), d::kWrittenPrefix);
  return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  namespace d = detail_password_hash;
  if (!d::hashablePassword(password) || hash.size() != d::kHashLength) return false;
  if (!hash.starts_with("$2a$") && !hash.starts_with("$2b$") && !hash.starts_with("$2y$")) return false;

  // The three prefixes name one algorithm for passwords of up to 72 bytes;
  // compute in libcrypt's "$2b$" mode and compare everything after the prefix.
  std::string setting(hash);
  setting.replace(0, d::kComputedPrefix.size(), d::kComputedPrefix);
  const std::string computed = d::runCrypt(password, setting);
  if (computed.size() != d::kHashLength) return false;
  return SecretsEqual(std::string_view(computed).substr(4), hash.substr(4));
}

}  // namespace vd::utils
