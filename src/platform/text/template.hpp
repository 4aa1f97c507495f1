#pragma once

// HTML templates read at run time, with values escaped for the place of the
// page they land in.
//
// Actions:
//   {{.Name}}                 the value of Name from the data
//   {{template "name" .}}     runs another template of the set with the same data
//                             ({{template "name"}} runs it without data)
//   {{define "name"}}...{{end}}  defines a template (at the top level of a source)
//   {{/* comment */}}
// "{{- " and " -}}" drop the white space before or after the action.
//
// Escaping follows the HTML around each value:
//   element text, quoted attribute values     HTML-escaped
//   unquoted attribute values                 every non-alphanumeric as a character reference
//   URL attributes (href, src, ...)           a value that starts the URL must be http, https,
//                                             mailto or scheme-less, otherwise "#ZgotmplZ";
//                                             unsafe bytes percent-encoded (all reserved ones
//                                             in a query or fragment), then HTML-escaped
//   style attributes and <style> text         only plain CSS values such as colours, lengths,
//                                             names or rgb()/hsl() with numbers pass; anything
//                                             else becomes "ZgotmplZ"
// A value anywhere else (inside a tag, an event handler, a script, a comment)
// is an execution error, never silently inserted.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vd::text {

using TemplateData = std::map<std::string, std::string, std::less<>>;

class TemplateSet {
 public:
  // Parses `source`: its text outside {{define}} blocks becomes the template
  // `name` (a text of only white space does not replace an existing one), and
  // every {{define "x"}} block becomes template x (a later one replaces an
  // earlier one).
  std::expected<void, std::string> add(std::string_view name, std::string_view source);

  // Reads and adds each file under its file name ("templates/a.html" -> "a.html").
  static std::expected<TemplateSet, std::string> ParseFiles(const std::vector<std::filesystem::path>& files);

  bool has(std::string_view name) const { return templates_.contains(name); }

  std::expected<std::string, std::string> execute(std::string_view name, const TemplateData& data) const;

  struct Node {
    enum class Kind { Text, Field, Call };
    Kind kind = Kind::Text;
    std::string text;  // the text, the field name or the called template's name
    bool with_data = true;
  };

 private:
  std::map<std::string, std::vector<Node>, std::less<>> templates_;
};

// The escapers, as the engine applies them (exposed for their own tests).
std::string EscapeHtml(std::string_view s);
// "#ZgotmplZ" for a URL whose scheme is not http, https or mailto.
std::string FilterUrl(std::string_view s);
// "ZgotmplZ" for anything but a plain CSS value.
std::string FilterCssValue(std::string_view s);

}  // namespace vd::text
