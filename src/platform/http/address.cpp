/*
 * Reads address texts into one 16-byte form, so that IPv4 and IPv6 are matched against proxy
 * blocks by the same code. TrustedProxies::parse fills the list of blocks, and clientOf walks the
 * forwarded addresses against it until one falls outside. hostOf and addressShare work on the
 * peer's text instead, cutting it down to a host and then to the key its share counts under.
 */
#include "platform/http/address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace vd::http {

namespace detail_address {

using Bytes = std::array<std::uint8_t, 16>;

// An address text as 16 bytes, IPv4 mapped into IPv6. With `with_port`, a
// port after it ("192.0.2.1:80", "[2001:db8::1]:80") and brackets around an
// IPv6 address ("[2001:db8::1]") are taken off first.
std::optional<Bytes> readAddress(std::string_view text, bool with_port) {
  if (with_port) {
    if (text.starts_with('[')) {
      const auto close = text.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view rest = text.substr(close + 1);
      if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
      // The length is close - 1 because the opening bracket is left out: in "[::1]:80" close is 4,
      // which gives the three characters "::1".
      text = text.substr(1, close - 1);
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
      text = text.substr(0, colon);  // one colon: IPv4 with a port
    }
  }
  // INET6_ADDRSTRLEN counts the terminating zero, so a text that passes leaves room for the one
  // inet_pton needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char host[INET6_ADDRSTRLEN] = {0};
  std::memcpy(host, text.data(), text.size());
  Bytes out{};
  in_addr v4{};
  if (inet_pton(AF_INET, host, &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host, &v6) == 1) {
    std::memcpy(out.data(), v6.s6_addr, 16);
    return out;
  }
  return std::nullopt;
}

bool mappedV4(const Bytes& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

// The address as text: dotted IPv4 for a mapped one, else IPv6's short form.
std::string textOf(const Bytes& a) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (mappedV4(a)) {
    inet_ntop(AF_INET, a.data() + 12, text, sizeof text);
  } else {
    in6_addr v6{};
    std::memcpy(v6.s6_addr, a.data(), 16);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

// Compares the whole bytes first, then the leading bits of the next one. For 10 bits that is one
// byte and the mask 0xc0, the top two bits of the second. A multiple of 8 returns before the mask,
// which also keeps 128 bits from reading past the last byte.
bool inBlock(const Bytes& a, const Bytes& block, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a.data(), block.data(), static_cast<std::size_t>(whole)) != 0) return false;
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
  return (a[whole] & mask) == (block[whole] & mask);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace detail_address

std::string hostOf(std::string_view remote) {
  if (remote.starts_with('[')) {
    auto close = remote.find(']');
    // Without a closing bracket, everything after the opening one is the host.
    return std::string(remote.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // One colon: "host:port"; more: a bare IPv6 address.
  if (auto colon = remote.rfind(':'); colon != std::string_view::npos && remote.find(':') == colon)
    return std::string(remote.substr(0, colon));
  return std::string(remote);
}

std::string addressShare(std::string_view remote) {
  std::string host = hostOf(remote);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    // Clears the lower 64 bits, so "2001:db8:1:2:3:4:5:6" and its neighbours in that network share
    // the key "2001:db8:1:2::".
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) return text;
  }
  return host;
}

TrustedProxies TrustedProxies::parse(const std::vector<std::string>& entries, std::vector<std::string>* unread) {
  namespace da = detail_address;
  TrustedProxies out;
  for (const std::string& entry : entries) {
    const std::string_view text = da::trimmed(entry);
    const auto slash = text.find('/');
    auto address = da::readAddress(text.substr(0, slash), false);
    int bits = 128;
    bool read = address.has_value();
    if (read && slash != std::string_view::npos) {
      const std::string_view digits = text.substr(slash + 1);
      const int most = da::mappedV4(*address) && text.find(':') == std::string_view::npos ? 32 : 128;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // The number must use up all the text after the slash, so "8x" and an empty length are
      // refused; from_chars accepts a minus sign, hence the lower bound.
      read = ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && bits >= 0 && bits <= most;
      if (most == 32) bits += 96;
    }
    if (!read) {
      if (unread) unread->push_back(entry);
      continue;
    }
    out.blocks_.push_back(Block{*address, bits});
  }
  return out;
}

bool TrustedProxies::trusts(const Bytes& a) const {
  for (const Block& b : blocks_)
    if (detail_address::inBlock(a, b.bytes, b.bits)) return true;
  return false;
}

bool TrustedProxies::trusts(std::string_view host) const {
  if (blocks_.empty()) return false;
  auto a = detail_address::readAddress(host, false);
  return a && trusts(*a);
}

std::string TrustedProxies::clientOf(std::string_view remote, const Headers& headers) const {
  namespace da = detail_address;
  const std::vector<std::string_view> values = headers.values("X-Forwarded-For");
  std::optional<Bytes> farthest;
  for (auto value = values.rbegin(); value != values.rend(); ++value) {
    std::string_view rest = *value;
    while (!rest.empty()) {
      const auto comma = rest.rfind(',');
      const std::string_view element = da::trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (element.empty()) continue;
      auto address = da::readAddress(element, true);
      if (!address) return std::string(remote);
      if (!trusts(*address)) return da::textOf(*address);
      // Overwritten at each trusted address, so after the walk it holds the leftmost one.
      farthest = address;
    }
  }
  return farthest ? da::textOf(*farthest) : std::string(remote);
}

}  // namespace vd::http
