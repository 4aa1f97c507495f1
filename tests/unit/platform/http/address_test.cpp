/*
 * Covers how the server decides whose request it is serving. An address is cut to its host and to
 * the share it is counted under, a list of trusted proxies is parsed and asked about hosts, and
 * X-Forwarded-For is followed back through those proxies. The last test sends a raw request
 * through the server to see the two addresses a handler gets.
 */
#include "platform/http/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/server.hpp"

namespace unit_platform_http {

namespace {

TEST(Address, HostsAndShares) {
  // An IPv4 host is its own share, while an IPv6 one is cut to its first 64 bits:
  // 2001:db8:1:2:3:4:5:6 counts under 2001:db8:1:2::. Text that is no address passes through
  // unchanged.
  struct Case {
    std::string remote, host, share;
  } cases[] = {
      {"192.0.2.7:5000", "192.0.2.7", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]:443", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
      {"[2001:db8:1:2::ffff]:1", "2001:db8:1:2::ffff", "2001:db8:1:2::"},
      {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::"},
      {"[::1]:8080", "::1", "::"},
      {"unknown", "unknown", "unknown"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::http::hostOf(c.remote), c.host) << c.remote;
    EXPECT_EQ(vd::http::addressShare(c.remote), c.share) << c.remote;
  }
}

// The proxy list shared by the tests below; each call also checks which entries were turned down.
vd::http::TrustedProxies proxies() {
  std::vector<std::string> unread;
  auto p =
      vd::http::TrustedProxies::parse({"10.0.0.0/8", " 192.0.2.10 ", "2001:db8:ff::/48", "::1", "::ffff:172.16.0.0/108",
                                       "10.0.0.0/33", "banana", "2001:db8::/129", "192.0.2.11:80", "", "10.0.0.0/"},
                                      &unread);
  // Entries that cannot be read come back as written and in order, without stopping the others. A
  // length may not pass 32 bits for IPv4 or 128 for IPv6, and a port is not accepted.
  EXPECT_EQ(unread,
            (std::vector<std::string>{"10.0.0.0/33", "banana", "2001:db8::/129", "192.0.2.11:80", "", "10.0.0.0/"}));
  return p;
}

TEST(TrustedProxies, AddressesAndBlocks) {
  const auto p = proxies();
  struct Case {
    std::string host;
    bool trusted;
  } cases[] = {
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"192.0.2.10", true},
      {"192.0.2.11", false},
      {"2001:db8:ff:1::7", true},
      {"2001:db8:100::1", false},
      {"::1", true},
      {"::2", false},
      {"::ffff:10.1.2.3", true},
      {"172.16.9.9", true},
      {"172.32.0.1", false},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(p.trusts(c.host), c.trusted) << c.host;
  EXPECT_TRUE(vd::http::TrustedProxies().empty());
  // An empty list trusts nobody.
  EXPECT_FALSE(vd::http::TrustedProxies().trusts("10.0.0.1"));
}

// The client of a request through a trusted proxy: the rightmost address of
// every X-Forwarded-For header that is not a trusted proxy; the connection's
// own address where there is none or the list is unreadable before it.
TEST(TrustedProxies, TheClientOfARequestThroughAProxy) {
  const auto p = proxies();
  const std::string proxy = "10.1.2.3:4000";
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string client;
  } cases[] = {
      {"no header", {}, proxy},
      {"one client", {"203.0.113.7"}, "203.0.113.7"},
      {"a forged address left of the client", {"198.51.100.1, 203.0.113.7"}, "203.0.113.7"},
      {"through trusted proxies", {"203.0.113.7,10.0.0.2 , 192.0.2.10"}, "203.0.113.7"},
      {"several headers as one list", {"198.51.100.1", "203.0.113.7, 10.0.0.2"}, "203.0.113.7"},
      {"the client in an earlier header", {"203.0.113.7", "10.0.0.2"}, "203.0.113.7"},
      {"a port", {"203.0.113.7:5100"}, "203.0.113.7"},
      {"IPv6 with brackets and a port", {"[2001:db8:1:2::5]:443"}, "2001:db8:1:2::5"},
      {"IPv6 through an IPv6 proxy", {"2001:db8:1:2::5, 2001:db8:ff:1::1"}, "2001:db8:1:2::5"},
      {"IPv4 mapped into IPv6", {"::ffff:203.0.113.7, ::ffff:10.0.0.9"}, "203.0.113.7"},
      {"garbage left of the client", {"garbage, 203.0.113.7"}, "203.0.113.7"},
      {"garbage right of the client", {"203.0.113.7, unknown"}, proxy},
      {"garbage after a trusted hop", {"unknown, 10.0.0.2"}, proxy},
      {"one word", {"203.0.113.7 198.51.100.1"}, proxy},
      {"an unclosed bracket", {"[2001:db8::1"}, proxy},
      {"empty elements", {" , 203.0.113.7 ,", ""}, "203.0.113.7"},
      {"nothing listed", {" , "}, proxy},
      {"every address trusted: the farthest", {"10.0.0.5, 10.0.0.2"}, "10.0.0.5"},
  };
  for (const Case& c : cases) {
    vd::http::Headers h;
    // Present in every case, and expected in no result: this header must not be used.
    h.add("X-Real-IP", "198.51.100.99");
    // Added in lower case, so the lookup has to ignore the case of header names.
    for (const auto& value : c.headers) h.add("x-forwarded-for", value);
    EXPECT_EQ(p.clientOf(proxy, h), c.client) << c.name;
  }
  vd::http::Headers v6;
  v6.add("X-Forwarded-For", "2001:db8:1:2:aaaa::5");
  EXPECT_EQ(vd::http::addressShare(p.clientOf(proxy, v6)), "2001:db8:1:2::")
      << "a forwarded IPv6 client counts by its /64";
}

// The server takes the word of a trusted proxy only: from any other address
// the header changes nothing.
TEST(TrustedProxies, TheServerReadsTheHeaderOfATrustedConnectionOnly) {
  // Answers with the connection's address and then the client's, so one body shows whether the
  // header was believed.
  const vd::http::Handler client = [](vd::http::ResponseWriter& w, vd::http::Request& r) {
    w.write(r.remoteAddr() + " " + r.clientAddr());
  };
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n";
  vd::http::ServerOptions trusted;  // serveBytes's client is 192.0.2.1:1
  trusted.trusted_proxies = vd::http::TrustedProxies::parse({"192.0.2.0/24"});
  vd::http::ServerOptions elsewhere;
  elsewhere.trusted_proxies = vd::http::TrustedProxies::parse({"192.0.3.1"});
  // The blank line before the body is part of the expected ending, so nothing may precede the two
  // addresses.
  EXPECT_TRUE(vd::http::serveBytes(request, client, trusted).ends_with("\r\n\r\n192.0.2.1:1 203.0.113.7"));
  EXPECT_TRUE(vd::http::serveBytes(request, client, elsewhere).ends_with("\r\n\r\n192.0.2.1:1 192.0.2.1:1"));
  // Default options name no trusted proxy, so the header is ignored here too.
  EXPECT_TRUE(vd::http::serveBytes(request, client).ends_with("\r\n\r\n192.0.2.1:1 192.0.2.1:1"));
}

}  // namespace

}  // namespace unit_platform_http
