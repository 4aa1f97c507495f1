#pragma once

// An XML document read back as one line per element, in document order:
// its depth, qualified name, attributes in order and text, so that tests
// compare documents element by element.

#include <string>
#include <vector>

#include <pugixml.hpp>

namespace vd::testing {

inline void flattenXml(const pugi::xml_node& node, int depth, std::vector<std::string>& out) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + n.name();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      line += std::string(" ") + a.name() + "=" + a.value();
    const std::string text = n.child_value();
    if (!text.empty()) line += " | " + text;
    out.push_back(line);
    flattenXml(n, depth + 1, out);
  }
}

// The lines of the text; a text that does not parse gives one line naming the error.
inline std::vector<std::string> flatXml(const std::string& text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) return {std::string("not well-formed: ") + parsed.description()};
  std::vector<std::string> out;
  flattenXml(doc, 0, out);
  return out;
}

}  // namespace vd::testing
