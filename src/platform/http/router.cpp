/*
 * Finds the handler for a request's path and method and runs it inside the middleware of the
 * groups around it. Templates are split into tokens when they are registered; a lookup walks the
 * entries in the order they were added, descends into groups, and takes the first that fits in
 * both path and method. The body limit, the body check, the non-blocking test and serving itself
 * each repeat this lookup, so they agree on a request only while the routes stay the same. The
 * tables have no lock: registration has to end before other threads serve.
 */
#include "platform/http/router.hpp"

#include <algorithm>

namespace vd::http {

namespace detail_router {

// A literal token is never empty, and two literals never follow each other, since parseTemplate
// gathers text until a variable or the end. matchTokens relies on this when it looks at a
// literal's first byte.
struct Token {
  bool variable = false;
  std::string text;  // literal text, or the variable's name
};

// "/api/{id}/x" becomes the literal "/api/", the variable "id" and the literal "/x". A "{" without
// a closing "}" is kept as literal text.
std::vector<Token> parseTemplate(std::string_view tpl) {
  std::vector<Token> out;
  std::string literal;
  for (std::size_t i = 0; i < tpl.size();) {
    if (tpl[i] == '{') {
      auto close = tpl.find('}', i);
      if (close != std::string_view::npos) {
        if (!literal.empty()) out.push_back({false, std::move(literal)});
        // A moved-from string has no specified content, so it is cleared before it collects the
        // next literal.
        literal.clear();
        std::string_view name = tpl.substr(i + 1, close - i - 1);
        // "{name:pattern}" is not supported; the name is what comes before ":".
        name = name.substr(0, name.find(':'));
        out.push_back({true, std::string(name)});
        i = close + 1;
        continue;
      }
    }
    literal.push_back(tpl[i]);
    ++i;
  }
  if (!literal.empty()) out.push_back({false, std::move(literal)});
  return out;
}

using Vars = std::vector<std::pair<std::string, std::string>>;

// Matches tokens[ti..] against path[pos..]. A variable takes one or more bytes
// other than "/" (longest first). In prefix mode the path may go on after the
// last token. A variable's value is copied only once the rest matched, and a
// variable that ends its segment is tried at the segment's end alone, so a
// long segment costs linear time.
bool matchTokens(const std::vector<Token>& tokens, std::size_t ti, std::string_view path, std::size_t pos,
                 bool prefix_mode, Vars* vars) {
  // In prefix mode the match need not end at a slash: the template "/api" also takes "/apix".
  if (ti == tokens.size()) return prefix_mode || pos == path.size();
  const Token& t = tokens[ti];
  if (!t.variable) {
    // `pos` never passes the end of the path, because literals matched in full and variables stop
    // inside it; substr would throw otherwise.
    if (path.substr(pos, t.text.size()) != t.text) return false;
    return matchTokens(tokens, ti + 1, path, pos + t.text.size(), prefix_mode, vars);
  }
  std::size_t end = path.find('/', pos);
  if (end == std::string_view::npos) end = path.size();
  auto tryStop = [&](std::size_t stop) {
    // The first run passes no vars, so a stop that fails leaves nothing behind in the caller's
    // list. The second run repeats the match that succeeded and adds the variables from left to
    // right.
    if (!matchTokens(tokens, ti + 1, path, stop, prefix_mode, nullptr)) return false;
    if (vars) {
      vars->emplace_back(t.text, std::string(path.substr(pos, stop - pos)));
      matchTokens(tokens, ti + 1, path, stop, prefix_mode, vars);
    }
    return true;
  };
  // A value holds no "/", so when the next literal begins with one, the segment's end is the only
  // stop that can match.
  bool ends_segment = ti + 1 == tokens.size() || (!tokens[ti + 1].variable && tokens[ti + 1].text.front() == '/');
  // A variable needs at least one byte: "/a/{id}" does not match "/a/".
  if (ends_segment) return end > pos && tryStop(end);
  // For "{name}.{ext}" on "a.b.c" the stops 5 and 4 fail, and stop 3 gives name "a.b" and ext "c".
  for (std::size_t stop = end; stop > pos; --stop)
    if (tryStop(stop)) return true;
  return false;
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace detail_router

void redirect(ResponseWriter& w, std::string_view location, int status) {
  if (location.size() > kMaxRedirect) {
    error(w, "URI Too Long", 414);
    return;
  }
  w.headers().set("Location", location);
  w.writeHeader(status);
}

// "/a/./b//../c/" becomes "/a/c/": empty and "." segments are skipped, and ".." removes the
// segment kept before it. At the root ".." has nothing to remove, so "/../x" gives "/x". A final
// slash is kept, as routes tell "/a/" from "/a".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out.push_back('/');
  return out;
}

struct Router::Impl {
  struct Entry {
    enum Kind { Route, Prefix, Group } kind = Route;
    std::vector<detail_router::Token> tokens;
    std::vector<std::string> methods;  // empty: any method
    Handler handler;
    // 0 leaves the choice to the default limit of the router that is asked.
    std::size_t body_limit = 0;
    bool non_blocking = false;
    // Held by pointer, so the reference that group() returns stays valid when `entries` grows and
    // moves its elements.
    std::unique_ptr<Router> group;
  };

  std::string prefix;  // full prefix as made ("" for the root)
  // Holds the full prefix, outer groups included, so a group is matched from the start of the
  // path.
  std::vector<detail_router::Token> prefix_tokens;
  std::vector<Middleware> middlewares;
  BodyCheck body_check;
  std::size_t default_body_limit = 0;  // root router only
  std::vector<Entry> entries;
  Handler not_found;
  bool not_found_non_blocking = false;

  // The pointers lead into the router's entries and groups, so a Match is good only while those
  // stay unchanged.
  struct Match {
    const Entry* entry = nullptr;
    std::vector<const Impl*> chain;  // groups from the innermost out, without the root
    detail_router::Vars vars;
    bool method_mismatch = false;
  };

  // Trimming keeps "/api/" and "/users" from joining to "/api//users", which no cleaned path could
  // match.
  std::string join(std::string_view tpl) const { return detail_router::trimTrailingSlashes(prefix) + std::string(tpl); }

  // `method` must already be in upper case, as the stored methods are.
  bool match(std::string_view path, std::string_view method, Match& m) const {
    for (const Entry& e : entries) {
      if (e.kind == Entry::Group) {
        const Impl& g = *e.group->impl_;
        if (!detail_router::matchTokens(g.prefix_tokens, 0, path, 0, true, nullptr)) continue;
        if (g.match(path, method, m)) {
          // Added while the recursion returns, which puts the innermost group first.
          m.chain.push_back(&g);
          return true;
        }
        // A group whose prefix fits but whose routes do not is no final answer; the entries after
        // it are still tried.
        continue;
      }
      detail_router::Vars vars;
      if (!detail_router::matchTokens(e.tokens, 0, path, 0, e.kind == Entry::Prefix, &vars)) continue;
      if (!e.methods.empty() && std::find(e.methods.begin(), e.methods.end(), method) == e.methods.end()) {
        // Only noted, since a later entry may accept the method. Groups share `m`, so a mismatch
        // found inside one reaches serve too.
        m.method_mismatch = true;
        continue;
      }
      m.entry = &e;
      m.vars = std::move(vars);
      return true;
    }
    return false;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::Router(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Router::~Router() = default;

Router& Router::group(std::string_view prefix) {
  auto impl = std::make_unique<Impl>();
  impl->prefix = impl_->join(prefix);
  impl->prefix_tokens = detail_router::parseTemplate(impl->prefix);
  Impl::Entry e;
  e.kind = Impl::Entry::Group;
  e.group.reset(new Router(std::move(impl)));
  impl_->entries.push_back(std::move(e));
  return *impl_->entries.back().group;
}

void Router::handle(std::string_view tpl, std::string_view method, Handler handler, std::size_t body_limit) {
  std::vector<std::string> methods;
  // An empty method leaves the list empty, which match takes as any method.
  if (!method.empty()) methods.push_back(std::string(method));
  handle(tpl, std::move(methods), std::move(handler), body_limit);
}

void Router::handle(std::string_view tpl, std::vector<std::string> methods, Handler handler, std::size_t body_limit) {
  Impl::Entry e;
  e.kind = Impl::Entry::Route;
  e.tokens = detail_router::parseTemplate(impl_->join(tpl));
  for (auto& m : methods) m = detail_router::upper(m);
  e.methods = std::move(methods);
  e.handler = std::move(handler);
  e.body_limit = body_limit;
  impl_->entries.push_back(std::move(e));
}

void Router::handlePrefix(std::string_view prefix, Handler handler) {
  Impl::Entry e;
  e.kind = Impl::Entry::Prefix;
  e.tokens = detail_router::parseTemplate(impl_->join(prefix));
  e.handler = std::move(handler);
  impl_->entries.push_back(std::move(e));
}

void Router::handleNonBlocking(std::string_view tpl, std::string_view method, Handler handler) {
  handle(tpl, method, std::move(handler));
  // Relies on handle having just appended its entry at the back.
  impl_->entries.back().non_blocking = true;
}

void Router::handlePrefixNonBlocking(std::string_view prefix, Handler handler) {
  handlePrefix(prefix, std::move(handler));
  impl_->entries.back().non_blocking = true;
}

void Router::use(Middleware middleware) { impl_->middlewares.push_back(std::move(middleware)); }

void Router::checkBodies(BodyCheck check) { impl_->body_check = std::move(check); }

void Router::setNotFound(Handler handler, bool non_blocking) {
  impl_->not_found = std::move(handler);
  impl_->not_found_non_blocking = non_blocking;
}

const std::string& Router::prefix() const { return impl_->prefix; }

void Router::setDefaultBodyLimit(std::size_t limit) { impl_->default_body_limit = limit; }

std::size_t Router::bodyLimit(const Request& r) const {
  // serve answers such a path with a redirect and runs no handler, so no route's limit applies.
  if (cleanPath(r.path()) != r.path()) return impl_->default_body_limit;
  Impl::Match m;
  if (!impl_->match(r.path(), detail_router::upper(r.method()), m) || m.entry->body_limit == 0)
    return impl_->default_body_limit;
  return m.entry->body_limit;
}

// The innermost group with a check wins, and the root's comes last; checks are not combined. The
// pointer leads into the router, so it holds only while the router lives and keeps that check.
const BodyCheck* Router::bodyCheck(const Request& r) const {
  if (cleanPath(r.path()) != r.path()) return nullptr;
  Impl::Match m;
  if (!impl_->match(r.path(), detail_router::upper(r.method()), m)) return nullptr;
  for (const Impl* g : m.chain)
    if (g->body_check) return &g->body_check;
  return impl_->body_check ? &impl_->body_check : nullptr;
}

bool Router::nonBlocking(const Request& r) const {
  if (cleanPath(r.path()) != r.path()) return true;
  Impl::Match m;
  // A 405 and the built-in 404 are written directly, without a handler. Middleware does not matter
  // here, because serve does not wrap the not-found handler in it.
  if (!impl_->match(r.path(), detail_router::upper(r.method()), m))
    return m.method_mismatch || !impl_->not_found || impl_->not_found_non_blocking;
  // One middleware anywhere around the route is enough to make it count as blocking, whatever the
  // route's own flag says.
  if (!m.entry->non_blocking || !impl_->middlewares.empty()) return false;
  for (const Impl* g : m.chain)
    if (!g->middlewares.empty()) return false;
  return true;
}

void Router::serve(ResponseWriter& w, Request& r) const {
  std::string clean = cleanPath(r.path());
  if (clean != r.path()) {
    // The path is decoded, so it is escaped again; a "?" inside it would otherwise start the
    // query. The raw query was never decoded and goes on as it came.
    std::string location = escapePath(clean);
    if (!r.rawQuery().empty()) location += "?" + r.rawQuery();
    redirect(w, location, 301);
    return;
  }
  Impl::Match m;
  std::string method = detail_router::upper(r.method());
  if (!impl_->match(r.path(), method, m)) {
    // A path known under another method gets 405 even when a not-found handler is set.
    if (m.method_mismatch) {
      w.writeHeader(405);
      return;
    }
    if (impl_->not_found) {
      impl_->not_found(w, r);
    } else {
      notFound(w);
    }
    return;
  }
  // Set before the chain runs, so middleware can read the path variables too.
  r.setPathValues(std::move(m.vars));
  Handler h = m.entry->handler;
  // The root goes last and so ends up outermost. Walking each list backwards makes the first one
  // added run first: with A and B on the root and C on a group, the call is A(B(C(handler))).
  m.chain.push_back(impl_.get());
  for (const Impl* g : m.chain)
    for (auto it = g->middlewares.rbegin(); it != g->middlewares.rend(); ++it) h = (*it)(std::move(h));
  h(w, r);
}

Handler Router::handler() const {
  // Captures the router by pointer, so the router must outlive the handler.
  return [this](ResponseWriter& w, Request& r) { serve(w, r); };
}

Handler stripPrefix(std::string prefix, Handler handler) {
  return [prefix = std::move(prefix), handler = std::move(handler)](ResponseWriter& w, Request& r) {
    const std::string& p = r.path();
    const std::string& rp = r.rawPath();
    // Both forms must start with the prefix, since both are cut by its length: "/%61pi/x" decodes
    // to "/api/x", but its raw form does not begin with "/api" and gets 404. An empty prefix gives
    // 404 as well.
    bool path_ok = p.size() >= prefix.size() && p.compare(0, prefix.size(), prefix) == 0 && !prefix.empty();
    bool raw_ok = rp.size() >= prefix.size() && rp.compare(0, prefix.size(), prefix) == 0;
    if (!path_ok || !raw_ok) {
      notFound(w);
      return;
    }
    // The substr calls make new strings before setPath replaces the ones that `p` and `rp` refer
    // to. With the prefix "/api", "/api/x" becomes "/x".
    r.setPath(p.substr(prefix.size()), rp.substr(prefix.size()));
    handler(w, r);
  };
}

}  // namespace vd::http
