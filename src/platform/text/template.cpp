/*
 * Parses template sources with {{...}} actions into lists of nodes and renders them to HTML,
 * escaping each inserted value for the place where it lands. TemplateSet::add runs parse and
 * stores the body and the {{define}} blocks under their names; execute starts a Runner that walks
 * the nodes of the named template. The Runner appends text to its output and feeds the same
 * characters to a Context, a state machine that tracks the position in the HTML. Field values
 * first pass through Context::escape, which picks the filter and escaping from that state. Output
 * and Context are shared by nested template calls, so a called template continues exactly where
 * its caller stopped.
 */
#include "platform/text/template.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace vd::text {

namespace detail_template {

using Node = TemplateSet::Node;

// Bounds the recursion in Runner::run, so a template that calls itself ends in an error instead of
// using up the stack.
constexpr int kMaxDepth = 100;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The cast matters: std::isalnum is undefined for negative values, which bytes from 0x80 on become
// where char is signed.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Returns a view into the caller's text and copies nothing, so the result lives only as long as
// that text.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// An empty name is refused, so the action {{.}} fails in parse as a bad field name.
bool isIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return isAlnum(c) || c == '_'; });
}

// `"name"` -> name; nothing when the text is not one double-quoted name.
std::optional<std::string> quotedName(std::string_view s) {
  // Text after the closing quote is not looked at here; callers find it at offset n->size() + 2,
  // the name plus its two quotes.
  if (s.size() < 2 || s.front() != '"') return std::nullopt;
  std::size_t close = s.find('"', 1);
  // Escapes are not decoded, so a name with a backslash is refused. This also keeps the name's
  // length equal to its length in the source, which the callers' offsets rely on.
  if (close == std::string_view::npos || s.substr(1, close - 1).find('\\') != std::string_view::npos)
    return std::nullopt;
  return std::string(s.substr(1, close - 1));
}

// --- escapers -------------------------------------------------------------

void appendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High four bits first: a space, 0x20, becomes %20.
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Percent-encodes what may not stand in a URL as it is. In `query` mode only
// the unreserved characters stay.
std::string encodeUrl(std::string_view s, bool query) {
  // Example: "a b/c" gives "a%20b/c" outside query mode and "a%20b%2Fc" in it. As '%' is kept
  // outside query mode, an existing "%20" stays as it is there, but becomes "%2520" in query mode.
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = isAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
    // Reserved characters and '%' keep their meaning in a URL; quotes and
    // parentheses are encoded so that the text also fits quoted or CSS places.
    if (!query && !keep) keep = std::string_view(":/?#[]@!$&*+,;=%").find(ch) != std::string_view::npos;
    if (keep) out += ch;
    else appendHex(out, c);
  }
  return out;
}

// Every character but letters and digits as a character reference: safe in
// an unquoted attribute value.
std::string escapeUnquoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    if (isAlnum(c) || u >= 0x80) {
      out += c;  // bytes of multi-byte UTF-8 sequences end nothing
    } else if (c == '\0') {
      // A NUL becomes a reference to the replacement character U+FFFD, since HTML does not allow a
      // reference to character 0.
      out += "&#xfffd;";
    } else {
      out += "&#" + std::to_string(u) + ";";
    }
  }
  return out;
}

// Accepts a colour function with plain arguments. For "rgb(1, 2, 3)" open is 3 and the size 12, so
// args takes 12 - 3 - 2 = 7 characters from offset 4: "1, 2, 3". Parentheses are not among the
// accepted argument characters, so nested calls are refused.
bool cssFunctionValue(std::string_view s) {
  std::size_t open = s.find('(');
  // s.back() needs a non-empty text; finding '(' first guarantees that.
  if (open == std::string_view::npos || s.back() != ')') return false;
  std::string name = toLower(s.substr(0, open));
  if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return false;
  std::string_view args = s.substr(open + 1, s.size() - open - 2);
  return std::all_of(args.begin(), args.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ||
           std::string_view(" .,%/+-").find(c) != std::string_view::npos || c == 'd' || c == 'e' || c == 'g';  // "deg"
  });
}

// --- the HTML context of the output so far ---------------------------------

enum class State {
  Text,
  Lt,        // after '<'
  Bang,      // after "<!"
  BangDash,  // after "<!-"
  Decl,      // <!DOCTYPE ...> or another declaration
  Comment,   // <!-- ... -->
  TagName,
  Tag,  // between attributes
  AttrName,
  AfterAttrName,
  BeforeValue,
  Value,
  RawText,  // inside script, style, textarea, title
};

// Selects the filter that Context::escape applies to a value before the HTML escaping.
enum class AttrKind { Plain, Url, Css, Script };

// Expects the name in lower case, as Context collects it. The order decides: a name starting with
// "on" is a Script even if it also contains "url".
AttrKind attrKind(const std::string& name) {
  if (name == "style") return AttrKind::Css;
  if (name.starts_with("on")) return AttrKind::Script;
  static const char* const kUrlAttrs[] = {
      "href", "src",      "action", "formaction", "cite",   "poster", "background", "longdesc", "usemap", "codebase",
      "data", "manifest", "icon",   "profile",    "srcset", "xmlns",  "archive",    "classid",  "dynsrc", "lowsrc"};
  // Drops a namespace prefix, so "xlink:href" is looked up as "href".
  std::string local = name.substr(name.find(':') == std::string::npos ? 0 : name.find(':') + 1);
  for (const char* a : kUrlAttrs)
    if (local == a) return AttrKind::Url;
  // Catches custom attributes outside the list, such as "data-src" or "data-url".
  if (local.find("src") != std::string::npos || local.find("uri") != std::string::npos ||
      local.find("url") != std::string::npos)
    return AttrKind::Url;
  return AttrKind::Plain;
}

// Must see every character of the output in order, because each state follows from the one before.
// A skipped piece would make escape() judge later values by the wrong place.
struct Context {
  State state = State::Text;
  std::string tag;  // name of the tag being read or of the raw-text element
  bool end_tag = false;
  std::string attr;  // name of the attribute being read
  AttrKind kind = AttrKind::Plain;
  char quote = 0;    // '"', '\'' or 0 for an unquoted value
  int url_part = 0;  // 0: nothing of the URL yet, 1: before a query, 2: in query or fragment
  std::string tail;  // recent characters, for "-->" and "</name"

  void enterValue(char q) {
    state = State::Value;
    quote = q;
    // Each value starts its own URL; a query seen in an earlier attribute must not count here.
    url_part = 0;
  }

  void closeTag() {
    state = State::Text;
    // Tags inside these elements are plain characters, so the state stays RawText until "</name"
    // appears. An end tag is excluded: "</title>" leads back to Text.
    if (!end_tag && (tag == "script" || tag == "style" || tag == "textarea" || tag == "title")) {
      state = State::RawText;
      tail.clear();
    }
  }

  void feed(char c) {
    switch (state) {
      case State::Text:
        if (c == '<') state = State::Lt;
        break;
      case State::Lt:
        if (std::isalpha(static_cast<unsigned char>(c))) {
          state = State::TagName;
          tag.assign(1, lower(c));
          end_tag = false;
        } else if (c == '/') {
          state = State::TagName;
          tag.clear();
          end_tag = true;
        } else if (c == '!') {
          state = State::Bang;
        } else {
          // In "<<b" the second '<' may itself open a tag, so the state stays Lt; in "a < b" the
          // space leads back to Text.
          state = c == '<' ? State::Lt : State::Text;
        }
        break;
      case State::Bang: state = c == '-' ? State::BangDash : (c == '>' ? State::Text : State::Decl); break;
      case State::BangDash:
        if (c == '-') {
          state = State::Comment;
          tail.clear();
        } else {
          state = c == '>' ? State::Text : State::Decl;
        }
        break;
      case State::Decl:
        if (c == '>') state = State::Text;
        break;
      case State::Comment:
        tail += c;
        // Three characters are enough to recognise "-->", so the tail stays short however long the
        // comment is.
        if (tail.size() > 3) tail.erase(0, tail.size() - 3);
        if (tail.ends_with("-->")) state = State::Text;
        break;
      case State::TagName:
        if (isSpace(c) || c == '/') {
          state = State::Tag;
        } else if (c == '>') {
          closeTag();
        } else {
          tag += lower(c);
        }
        break;
      case State::Tag:
        if (c == '>') {
          closeTag();
        } else if (!isSpace(c) && c != '/') {
          state = State::AttrName;
          attr.assign(1, lower(c));
        }
        break;
      case State::AttrName:
        if (c == '=') {
          // The kind is settled at '=', the only way into BeforeValue and Value, so it is current
          // whenever escape() reads it.
          kind = attrKind(attr);
          state = State::BeforeValue;
        } else if (isSpace(c)) {
          state = State::AfterAttrName;
        } else if (c == '>') {
          closeTag();
        } else if (c == '/') {
          state = State::Tag;
        } else {
          attr += lower(c);
        }
        break;
      case State::AfterAttrName:
        if (c == '=') {
          kind = attrKind(attr);
          // Spaces may stand between the name and '=', so "href = x" is read like "href=x".
          state = State::BeforeValue;
        } else if (c == '>') {
          closeTag();
        } else if (!isSpace(c) && c != '/') {
          state = State::AttrName;
          attr.assign(1, lower(c));
        }
        break;
      case State::BeforeValue:
        if (c == '"' || c == '\'') {
          enterValue(c);
        } else if (c == '>') {
          closeTag();
        } else if (!isSpace(c)) {
          enterValue(0);
          // This character already belongs to the unquoted value, so it is fed again in the Value
          // state. In href=?a it sets url_part to 2 at once. The recursion goes one level deep, as
          // the state is now Value.
          feed(c);
        }
        break;
      case State::Value:
        // A quoted value ends only at its own quote character; '>' and spaces inside it are part
        // of the value.
        if ((quote != 0 && c == quote) || (quote == 0 && isSpace(c))) {
          state = State::Tag;
        } else if (quote == 0 && c == '>') {
          closeTag();
        } else if (kind == AttrKind::Url) {
          // Once at 2, url_part stays there until the next value. In "/s?q=" the '/' sets 1 and
          // the '?' sets 2, so a field placed after it is encoded in query mode.
          if (c == '?' || c == '#') url_part = 2;
          else if (url_part == 0) url_part = 1;
        }
        break;
      case State::RawText:
        tail += lower(c);
        // Keeps as many characters as "</" plus the tag name has, eight for "</script". They are
        // stored in lower case, so "</SCRIPT" matches too.
        if (tail.size() > tag.size() + 2) tail.erase(0, tail.size() - tag.size() - 2);
        if (tail == "</" + tag) {
          state = State::TagName;
          end_tag = true;
          // the end tag's name is already read
        }
        break;
    }
  }

  void feed(std::string_view s) {
    for (char c : s) feed(c);
  }

  // The value made safe for the current place, or an error.
  std::expected<std::string, std::string> escape(std::string_view value) const {
    // Does not change the state; the caller has to feed the returned text afterwards.
    switch (state) {
      case State::Text: return EscapeHtml(value);
      case State::RawText:
        if (tag == "style") return FilterCssValue(value);
        if (tag == "textarea" || tag == "title") return EscapeHtml(value);
        // A script element has no escaping here and ends in the error below, as do places such as
        // tag names, attribute names and comments.
        break;
      case State::BeforeValue:
      case State::Value: {
        // In BeforeValue no quote has been opened, so the inserted text itself starts an unquoted
        // value.
        const bool unquoted = state == State::BeforeValue || quote == 0;
        std::string safe;
        switch (kind) {
          case AttrKind::Plain: safe = std::string(value); break;
          case AttrKind::Url: {
            // In BeforeValue url_part may still hold the number of an earlier attribute, so 0 is
            // used instead.
            const int part = state == State::BeforeValue ? 0 : url_part;
            // The scheme can only stand at the start of a URL, so FilterUrl runs for part 0 alone;
            // later parts are only percent-encoded.
            safe = part == 0 ? encodeUrl(FilterUrl(value), false) : encodeUrl(value, part == 2);
            break;
          }
          case AttrKind::Css: safe = FilterCssValue(value); break;
          case AttrKind::Script:
            return std::unexpected("a value in the event handler attribute \"" + attr + "\" is not supported");
        }
        // The filters above work on the attribute's meaning; this second layer keeps the result
        // inside the attribute. An '&' kept by encodeUrl becomes "&amp;" between quotes.
        return unquoted ? escapeUnquoted(safe) : EscapeHtml(safe);
      }
      default: break;
    }
    return std::unexpected(std::string("a value cannot be inserted at this place of the HTML") +
                           (tag.empty() ? std::string() : " (in <" + tag + ">)"));
  }
};

// --- parsing ----------------------------------------------------------------

struct Parsed {
  // Nodes outside of {{define}} blocks; the blocks are kept apart in source order and leave no
  // node here.
  std::vector<Node> body;
  std::vector<std::pair<std::string, std::vector<Node>>> defines;
};

std::expected<Parsed, std::string> parse(std::string_view name, std::string_view src) {
  Parsed out;
  // Where new nodes go: the body, or the block being defined.
  std::vector<Node>* current = &out.body;
  bool in_define = false;
  bool trim_next = false;
  auto fail = [&](const std::string& why) { return std::unexpected("template " + std::string(name) + ": " + why); };
  auto addText = [&](std::string_view text, bool trim_left, bool trim_right) {
    if (trim_left)
      while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    if (trim_right)
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return;
    if (!current->empty() && current->back().kind == Node::Kind::Text) current->back().text += text;
    else current->push_back({Node::Kind::Text, std::string(text), true});
  };

  std::size_t pos = 0;
  // pos may equal the size when the source ends with "}}"; the search then finds nothing, an empty
  // text is dropped and the loop ends.
  while (pos <= src.size()) {
    std::size_t open = src.find("{{", pos);
    if (open == std::string_view::npos) {
      addText(src.substr(pos), trim_next, false);
      break;
    }
    // The trim marker is a dash together with a space. In "a {{- .X -}} b" both markers are cut
    // off and the spaces next to the action go, leaving "a", the field X and "b".
    bool trim_before = src.substr(open + 2, 2) == "- ";
    addText(src.substr(pos, open - pos), trim_next, trim_before);
    // The first "}}" ends the action, even inside a comment or a quoted name.
    std::size_t close = src.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("unclosed action");
    std::string_view action = src.substr(open + 2, close - open - 2);
    if (trim_before) action.remove_prefix(2);
    // Remembered for the text after this action, which is added in the next round of the loop.
    trim_next = action.size() >= 2 && action.substr(action.size() - 2) == " -";
    if (trim_next) action.remove_suffix(2);
    pos = close + 2;
    action = trimSpace(action);

    if (action.starts_with("/*")) {
      if (!action.ends_with("*/")) return fail("unclosed comment");
    } else if (action.starts_with(".")) {
      if (!isIdentifier(action.substr(1))) return fail("bad field name \"" + std::string(action) + "\"");
      current->push_back({Node::Kind::Field, std::string(action.substr(1)), true});
    } else if (action.starts_with("define ")) {
      if (in_define) return fail("{{define}} inside {{define}}");
      auto n = quotedName(trimSpace(action.substr(7)));
      // The length check refuses anything after the name: in "x" y the rest has 5 characters, but
      // the name and its quotes only 3.
      if (!n || trimSpace(action.substr(7)).size() != n->size() + 2) return fail("bad {{define}}");
      out.defines.push_back({*n, {}});
      // push_back may move the earlier blocks, which is harmless because current is set anew here
      // and blocks do not nest.
      current = &out.defines.back().second;
      in_define = true;
    } else if (action == "end") {
      if (!in_define) return fail("unexpected {{end}}");
      current = &out.body;
      in_define = false;
    } else if (action.starts_with("template ")) {
      std::string_view rest = trimSpace(action.substr(9));
      auto n = quotedName(rest);
      if (!n) return fail("bad {{template}}");
      std::string_view arg = trimSpace(rest.substr(n->size() + 2));
      if (!arg.empty() && arg != ".") return fail("unsupported {{template}} argument \"" + std::string(arg) + "\"");
      // The flag records whether the call passes its data on. Without the dot the called template
      // runs with no data, and any field in it fails.
      current->push_back({Node::Kind::Call, *n, arg == "."});
    } else {
      return fail("unsupported action {{" + std::string(action) + "}}");
    }
  }
  if (in_define) return fail("{{define}} without {{end}}");
  return out;
}

// True for an empty list as well, for example for a source with nothing but comments; any field or
// call makes it false.
bool onlySpace(const std::vector<Node>& nodes) {
  return std::all_of(nodes.begin(), nodes.end(),
                     [](const Node& n) { return n.kind == Node::Kind::Text && trimSpace(n.text).empty(); });
}

}  // namespace detail_template

// An '&' is always escaped, so a reference inside the value shows up literally: "&lt;" becomes
// "&amp;lt;".
std::string EscapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FilterUrl(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.substr(0, colon).find('/') == std::string_view::npos) {
    std::string scheme = detail_template::toLower(s.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return "#ZgotmplZ";
  }
  return std::string(s);
}

std::string FilterCssValue(std::string_view s) {
  namespace d = detail_template;
  std::string_view v = d::trimSpace(s);
  // A blank value comes back unchanged; all other accepted values come back trimmed.
  if (v.empty()) return std::string(s);
  if (d::cssFunctionValue(v)) return std::string(v);
  // Characters such as ';', ':', quotes and '<' are refused, so a value can neither start another
  // declaration nor close a style element. "10px" passes, "url(x)" becomes "ZgotmplZ".
  bool plain = std::all_of(v.begin(), v.end(), [](char c) {
    return d::isAlnum(c) || std::string_view(" #%.,_-").find(c) != std::string_view::npos;
  });
  return plain ? std::string(v) : std::string("ZgotmplZ");
}

std::expected<void, std::string> TemplateSet::add(std::string_view name, std::string_view source) {
  auto parsed = detail_template::parse(name, source);
  // Parsing comes first, so a faulty source leaves the set unchanged.
  if (!parsed) return std::unexpected(parsed.error());
  auto it = templates_.find(name);
  // A blank body does not replace an existing template, so a file holding only {{define}} blocks
  // cannot wipe one of the same name. A new name is stored even when blank, so that execute can
  // find it.
  if (it == templates_.end() || !detail_template::onlySpace(parsed->body))
    templates_.insert_or_assign(std::string(name), std::move(parsed->body));
  // Blocks follow the same rule and come after the body, so a non-blank block named like its own
  // source replaces that body. Among blocks of the same name the last non-blank one wins.
  for (auto& [n, body] : parsed->defines)
    if (!detail_template::onlySpace(body) || !templates_.contains(n)) templates_.insert_or_assign(n, std::move(body));
  return {};
}

// Templates are named by file name without the directory, so files of the same name in different
// directories share one entry and the order of the list decides. The first failure ends the
// loading and no set is returned.
std::expected<TemplateSet, std::string> TemplateSet::ParseFiles(const std::vector<std::filesystem::path>& files) {
  TemplateSet set;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("open " + file.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    // An empty file sets the fail bit of text, which is not checked: it becomes a template without
    // nodes.
    text << in.rdbuf();
    if (in.bad()) return std::unexpected("read " + file.string() + ": " + std::strerror(errno));
    if (auto ok = set.add(file.filename().string(), text.str()); !ok) return std::unexpected(ok.error());
  }
  return set;
}

namespace detail_template {

// State of one execution. It refers to the set's map without owning it, so the set must outlive it
// and stay unchanged meanwhile.
struct Runner {
  const std::map<std::string, std::vector<Node>, std::less<>>& templates;
  std::string out;
  Context ctx;

  std::expected<void, std::string> run(std::string_view name, const TemplateData* data, int depth) {
    auto it = templates.find(name);
    if (it == templates.end()) return std::unexpected("no such template \"" + std::string(name) + "\"");
    // The outermost template has depth 0, so depths 0 to 100 run and a call at depth 101 fails.
    if (depth > kMaxDepth) return std::unexpected("template calls nested deeper than " + std::to_string(kMaxDepth));
    for (const Node& node : it->second) {
      switch (node.kind) {
        case Node::Kind::Text:
          out += node.text;
          // Template text is written as it stands; it only moves the context forward.
          ctx.feed(node.text);
          break;
        case Node::Kind::Field: {
          auto fail = [&](const std::string& why) {
            return std::unexpected("template " + std::string(name) + ": {{." + node.text + "}}: " + why);
          };
          // Null when the calling {{template}} passed no dot; execute itself always passes data.
          if (data == nullptr) return fail("no data");
          auto value = data->find(node.text);
          if (value == data->end()) return fail("no such field");
          auto safe = ctx.escape(value->second);
          if (!safe) return fail(safe.error());
          out += *safe;
          // Feeds the escaped text, not the raw value, because the context has to follow what is
          // really in the output.
          ctx.feed(*safe);
          break;
        }
        case Node::Kind::Call:
          // The called template writes to the same out and ctx, so its fields are escaped for the
          // place of the call, and the caller goes on from the state it leaves.
          if (auto ok = run(node.text, node.with_data ? data : nullptr, depth + 1); !ok) return ok;
          break;
      }
    }
    return {};
  }
};

}  // namespace detail_template

std::expected<std::string, std::string> TemplateSet::execute(std::string_view name, const TemplateData& data) const {
  // Each execution starts with an empty output and a fresh Context in the Text state, so a
  // template is escaped as if its output began between tags.
  detail_template::Runner runner{templates_, {}, {}};
  // On an error the text rendered so far is dropped; the caller gets only the message.
  if (auto ok = runner.run(name, &data, 0); !ok) return std::unexpected(ok.error());
  // A member of a local object is not moved implicitly, so without std::move the whole output
  // would be copied.
  return std::move(runner.out);
}

}  // namespace vd::text
