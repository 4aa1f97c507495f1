// The papiNet XML layer (app/papinet_frame.hpp).

#include "app/papinet_frame.hpp"

#include <cstdio>
#include <sstream>

#include "app/kpdc_client.hpp"

namespace vd::app::papinet {

namespace detail_papinet_frame {

// The length of the UTF-8 sequence starting at s[i] and its code point;
// 0 when the bytes there are not a well-formed sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Read through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
  // compare as negative numbers.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte ranges leave out 0xC0 and 0xC1, which could only begin an overlong two-byte
  // form, and 0xF5 and up, which would pass U+10FFFF. A stray continuation byte matches no range
  // and gives 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop: a sequence cut off by the end of the text would otherwise be read
  // past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Surrogates encoded in three bytes still pass here; xmlChar refuses them. After a return of 0,
  // cp may hold a partial value, so look at the length first.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF) return 0;
  return len;
}

bool xmlChar(char32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

std::string prefixed(std::string_view name) { return "ns1:" + std::string(name); }

std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace detail_papinet_frame

namespace dpf = detail_papinet_frame;

Element Element::add(std::string_view name) const { return Element(node_.append_child(dpf::prefixed(name).c_str())); }

Element Element::add(std::string_view name, std::string_view text) const { return add(name).text(text); }

Element Element::attr(std::string_view name, std::string_view value) const {
  // Appended without looking for an attribute of the same name, so give each name once per
  // element: a repeated attribute is not well-formed XML.
  node_.append_attribute(std::string(name).c_str()).set_value(XmlText(value).c_str());
  return *this;
}

Element Element::text(std::string_view value) const {
  const std::string clean = XmlText(value);
  // A value that is empty, or has nothing left after cleaning, adds no text node and the element
  // stays empty.
  if (!clean.empty()) node_.append_child(pugi::node_pcdata).set_value(clean.c_str());
  return *this;
}

void Element::append(const Element& fragment) const {
  // Copies the children of the fragment's node, not the node itself or its attributes. The
  // fragment is left as it was and can be appended again.
  for (pugi::xml_node n = fragment.node().first_child(); n; n = n.next_sibling()) node_.append_copy(n);
}

Envelope::Envelope() {
  // Named directly, because Element::add would put these under ns1. The ns1 declaration here is
  // what makes the prefix of every added element resolve.
  pugi::xml_node envelope = doc_.append_child("SOAP-ENV:Envelope");
  envelope.append_attribute("xmlns:SOAP-ENV").set_value(std::string(kSoapEnvelopeNamespace).c_str());
  envelope.append_attribute("xmlns:ns1").set_value(std::string(kPapiNetNamespace).c_str());
  body_ = envelope.append_child("SOAP-ENV:Body");
}

std::string Envelope::text(bool declaration) const {
  std::ostringstream out;
  out << (declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "\n");
  // The library's own declaration is switched off, so the first line written above is the only
  // one.
  doc_.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

Fragment::Fragment() = default;

std::string Fragment::text(unsigned depth) const {
  std::ostringstream out;
  for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling())
    n.print(out, "\t", pugi::format_indent, pugi::encoding_utf8, depth);
  return out.str();
}

std::string XmlText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    const std::size_t len = dpf::decode(value, i, cp);
    // Drops one byte and tries again at the next, so a broken sequence loses its bytes one by one
    // and the text after it survives.
    if (len == 0) {
      ++i;
      continue;
    }
    if (dpf::xmlChar(cp)) out.append(value.substr(i, len));
    i += len;
  }
  return out;
}

std::string CutCodePoints(std::string_view value, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < value.size() && count < n; ++count) {
    char32_t cp = 0;
    const std::size_t len = dpf::decode(value, i, cp);
    // A malformed byte counts as one code point and is kept; stepping over it by one keeps the
    // loop moving.
    i += len == 0 ? 1 : len;
  }
  return std::string(value.substr(0, i));
}

// printf rounds the exact binary value, so the result is the correctly
// rounded decimal of the double.
std::string Fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string Coordinates(double latitude, double longitude) { return Fixed(latitude, 6) + " " + Fixed(longitude, 6); }

LocalTime Local(std::time_t at) {
  std::tm t{};
  localtime_r(&at, &t);
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

void AddDateTime(const Element& parent, const LocalTime& at) {
  const Element date = parent.add("Date");
  date.add("Year", std::to_string(at.year));
  date.add("Month", dpf::twoDigits(at.month));
  date.add("Day", dpf::twoDigits(at.day));
  parent.add("Time", dpf::twoDigits(at.hour) + ":" + dpf::twoDigits(at.minute) + ":" + dpf::twoDigits(at.second));
}

std::string Route4(std::string_view route_number) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < route_number.size(); ++i)
    if ((static_cast<unsigned char>(route_number[i]) & 0xC0) != 0x80) ++points;
  if (points <= 4) return std::string(route_number);
  // For "AB12345" there are 7 code points and skip is 3; the loop passes A, B and 1 and stops at
  // 2, giving "2345". Stopping on lead bytes only keeps a multi-byte character whole.
  std::size_t skip = points - 4, i = 0;
  for (; i < route_number.size(); ++i) {
    if ((static_cast<unsigned char>(route_number[i]) & 0xC0) != 0x80) {
      if (skip == 0) break;
      --skip;
    }
  }
  return std::string(route_number.substr(i));
}

// Nothing is shortened here, so the caller passes the result of Route4: 2024, "W17" and "2345"
// give "2024-DI-W17-2345".
std::string InstructionNumber(std::int64_t year, std::string_view waybill, std::string_view route4) {
  return std::to_string(year) + "-DI-" + std::string(waybill) + "-" + std::string(route4);
}

std::string ShipmentStatusNumber(std::int64_t year, std::string_view waybill, std::string_view route4) {
  return std::to_string(year) + "-ST-" + std::string(waybill) + "-" + std::string(route4);
}

}  // namespace vd::app::papinet
