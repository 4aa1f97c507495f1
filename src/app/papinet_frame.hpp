#pragma once

// The XML layer every papiNet document is built on: a SOAP 1.1 envelope
// whose body holds one document, elements in the papiNet namespace under
// the prefix `ns1`, every value put in through the XML library (so escaped)
// after the characters XML 1.0 cannot carry are dropped, and the value
// formats and document numbers the documents share.
//
//   papinet::Envelope doc;
//   papinet::Element status = doc.body().add("ShipmentStatus").attr("Language", "lat");
//   status.add("ShipmentStatusNumber", number);
//   std::string text = doc.text();  // a line break, then the envelope

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vd::app::papinet {

// A papiNet element of a document being built.
class Element {
 public:
  explicit Element(pugi::xml_node node) : node_(node) {}

  // A new last child `ns1:<name>`; with `text`, holding that text.
  Element add(std::string_view name) const;
  Element add(std::string_view name, std::string_view text) const;
  // An attribute without prefix.
  Element attr(std::string_view name, std::string_view value) const;
  // Appends character data.
  Element text(std::string_view value) const;
  // Appends the elements of a fragment built by another Element tree.
  void append(const Element& fragment) const;

  pugi::xml_node node() const { return node_; }

 private:
  mutable pugi::xml_node node_;  // a handle; adding children does not change it
};

// A SOAP 1.1 envelope declaring the prefixes `SOAP-ENV` and `ns1`.
class Envelope {
 public:
  Envelope();
  Envelope(const Envelope&) = delete;
  Envelope& operator=(const Envelope&) = delete;

  // The `SOAP-ENV:Body`; its children are papiNet elements.
  Element body() const { return Element(body_); }
  // The document text: a line break, then the envelope; with `declaration`
  // the XML declaration and a line break come first instead.
  std::string text(bool declaration = false) const;

 private:
  pugi::xml_document doc_;
  pugi::xml_node body_;
};

// A detached fragment (the vehicle block, line items): built alone and put
// into a document with Element::append.
class Fragment {
 public:
  Fragment();
  Fragment(const Fragment&) = delete;
  Fragment& operator=(const Fragment&) = delete;
  Element root() const { return Element(doc_.root()); }
  // The elements as text, indented as if they stood `depth` levels deep.
  std::string text(unsigned depth) const;

 private:
  pugi::xml_document doc_;
};

// The text without the characters XML 1.0 cannot carry (controls but tab,
// line feed and carriage return; surrogates; U+FFFE, U+FFFF) and without
// byte sequences that are not UTF-8.
std::string XmlText(std::string_view value);
// At most `n` code points of the text.
std::string CutCodePoints(std::string_view value, std::size_t n);

// The value with `decimals` decimals, decimal point, no grouping.
std::string Fixed(double value, int decimals);
inline std::string Volume(double v) { return Fixed(v, 3); }
inline std::string LineVolume(double v) { return Fixed(v, 6); }
inline std::string Kilometres(double v) { return Fixed(v, 2); }
// Latitude, one blank, longitude, six decimals each.
std::string Coordinates(double latitude, double longitude);

// A moment in the server's local time zone.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime Local(std::time_t at);
// `Date` (Year, Month, Day) and then `Time` ("%02d:%02d:%02d") under `parent`.
void AddDateTime(const Element& parent, const LocalTime& at);

// The last four characters of a route number, the whole number when shorter.
std::string Route4(std::string_view route_number);
// "%d-DI-%s-%s" and "%d-ST-%s-%s": year, waybill, route4.
std::string InstructionNumber(std::int64_t year, std::string_view waybill, std::string_view route4);
std::string ShipmentStatusNumber(std::int64_t year, std::string_view waybill, std::string_view route4);

}  // namespace vd::app::papinet
