#pragma once

// Reading the XML answers of the KPDC service by local names, whatever
// namespace prefixes the elements carry.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vd::app::kpdc_xml {

// The element name without its prefix.
inline std::string_view localName(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Calls `f` for each direct child element with this local name, in order.
template <class F>
void eachChild(pugi::xml_node parent, std::string_view local, F&& f) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && localName(n.name()) == local) f(n);
}

// The element's own character content, untrimmed.
inline std::string chardata(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  return out;
}

}  // namespace vd::app::kpdc_xml
