/*
 * Runs HTTP requests on libcurl easy handles borrowed from a mutex-guarded pool. `prepare` checks
 * a request and turns it into handle options, then `send` blocks on one handle or `sendAll` drives
 * many through a multi handle, and `finish` reads the outcome and gives the handle back. A
 * `Transfer` links these steps: libcurl holds raw pointers into it, so it must stay at one address
 * until `finish` has run. Each successful `prepare` needs one `finish`, since `Transfer` does not
 * release its handle itself.
 */
#include "platform/httpclient/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace vd::httpclient {

namespace detail_client {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The size test comes first because this form of std::equal would read past the end of a shorter
// `b`. The casts matter since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// RFC 9110 token characters (method and header names).
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A CR or LF would end the header line early, so "a\r\nX: 1" would send a second header; a NUL
// would cut the C string handed to libcurl.
bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Line ends are stripped at the back only, because libcurl passes header lines with theirs: "
// text/html\r\n" becomes "text/html".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Atomic because calls on other threads may load it during a store. Relaxed loading is enough as
// the pointer publishes no other data.
std::atomic<void (*)()> before_waiting{nullptr};

void beforeWaiting() {
  if (auto hook = before_waiting.load(std::memory_order_relaxed)) hook();
}

// Proxies from the environment apply, except to loopback hosts.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  if (env != nullptr && *env != '\0') {
    // libcurl takes "*" as "every host" only when it is the whole list, so it replaces the
    // loopback entries instead of being joined to them.
    if (std::string_view(env) == "*") return "*";
    list += ",";
    list += env;
  }
  return list;
}

// Owns the list, so it must not be copied: both copies would free the same nodes.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // The text is copied into the list, so a temporary `line` is fine. On failure null comes back
    // and the old list stays valid, hence `next` is tested before `list` is overwritten.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// What one transfer keeps while it runs.
struct Transfer {
  // Borrowed from the pool between `prepare` and `finish`, null otherwise.
  CURL* handle = nullptr;
  Response response;
  SList headers;
  std::string no_proxy;
  std::size_t max_body = 0;
  // Lets `finish` tell a stop made by `onBody` from any other write error.
  bool too_large = false;
};

// The body as it arrives, already decompressed; a body past the limit stops
// the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Written as a subtraction so that it cannot overflow; it cannot wrap either, as the stored body
  // never exceeds the limit. With a limit of 10 and 8 bytes held, a chunk of 2 is taken and one of
  // 3 is refused.
  if (t->max_body != 0 && n > t->max_body - t->response.body.size()) {
    t->too_large = true;
    // A count other than `n` makes libcurl end the transfer with a write error.
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// Runs once per header line, with the vector itself as user pointer. Lines that are neither a
// status line nor a field, such as the closing blank one, are ignored but still reported as
// consumed, or libcurl would abort.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<Header>*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new answer (after a redirect or an interim 1xx)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    headers->push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  return size * count;
}

// Codes not listed, such as a refused connection or a failed name lookup, count as Transport.
Error::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Error::Kind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS: return Error::Kind::TooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED: return Error::Kind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Error::Kind::InvalidRequest;
    default: return Error::Kind::Transport;
  }
}

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Checks that the address parses as an absolute http or https URL.
std::expected<void, std::string> checkUrl(const std::string& text) {
  UrlHandle u;
  if (u.url == nullptr) return std::unexpected(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(u.url, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  char* scheme = nullptr;
  if (curl_url_get(u.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::unexpected(std::string("unsupported protocol scheme"));
  std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return std::unexpected("unsupported protocol scheme \"" + s + "\"");
  return {};
}

}  // namespace detail_client

// The view points into this response and is valid only while its headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (detail_client::iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

struct Client::Impl {
  std::mutex mutex;
  std::vector<CURL*> idle;  // easy handles keep their connections between calls
  static constexpr std::size_t kMaxIdle = 16;

  // Hands out a handle for the caller's sole use, so the transfer itself runs without the lock.
  // The result is null when libcurl cannot create one.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Clears every option of the previous request but keeps the live connections.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  // With 16 handles already idle the next one is closed, outside the lock so that other threads
  // need not wait for it.
  void give(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) { detail_client::globalInit(); }
Client::~Client() = default;

Client& Client::shared() {
  static Client client;
  return client;
}

std::expected<Response, Error> Send(const Request& request) { return Client::shared().send(request); }

// Checks the request and sets up `t` for it on a handle of the pool. Nothing
// is sent; an unusable request is the error.
std::expected<void, Error> Client::prepare(detail_client::Transfer& t, const Request& request) {
  namespace d = detail_client;
  auto invalid = [](std::string why) { return std::unexpected(Error{Error::Kind::InvalidRequest, std::move(why)}); };

  // Everything that can make the request unusable is checked before a byte is sent.
  if (!d::isToken(request.method)) return invalid("invalid method \"" + request.method + "\"");
  if (auto ok = d::checkUrl(request.url); !ok) return invalid(ok.error());
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    if (!d::isToken(h.name)) return invalid("invalid header field name \"" + h.name + "\"");
    if (!d::isFieldValue(h.value)) return invalid("invalid header field value for \"" + h.name + "\"");
    if (d::iequals(h.name, "Content-Type")) has_content_type = true;
    if (!t.headers.add(h.name + ": " + h.value)) return invalid("out of memory");
  }
  if (request.bearer_token) {
    // The message names the field only, which keeps the token out of it.
    if (!d::isFieldValue(*request.bearer_token)) return invalid("invalid header field value for \"Authorization\"");
    if (!t.headers.add("Authorization: Bearer " + *request.bearer_token)) return invalid("out of memory");
  }
  // No "Expect: 100-continue" round trip, and no form content type made up by the library.
  if (!t.headers.add("Expect:")) return invalid("out of memory");
  if (request.body && !has_content_type && !t.headers.add("Content-Type:")) return invalid("out of memory");

  // Taken after the last check that can fail, so no early return above has a handle to give back.
  CURL* h = impl_->take();
  if (h == nullptr) return std::unexpected(Error{Error::Kind::Transport, "cannot create a connection handle"});
  t.handle = h;
  t.no_proxy = d::noProxyList();
  t.max_body = request.limits.max_body;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Timeouts must not rely on signals, as several threads may be running transfers.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl gives 0 a special meaning: its own default for the connect limit, no limit at all for
  // the total.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, t.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Not copied by libcurl, so the list must live until `finish` detaches it; the same holds for
  // the two callback pointers below.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, d::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, d::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t.response.headers);

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // HEAD sent as a custom request would leave libcurl waiting for a body that never comes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // A plain POST (not a custom request) so that 301/302/303 turn into GET like a browser.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    // Replaces only the method word. A PUT gets its body from the POSTFIELDS options below, and so
    // does a GET with a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST without a body still sets size 0 and a non-null pointer; otherwise libcurl would ask
  // its read callback for data, by default from stdin.
  if (request.body || request.method == "POST") {
    // The body is read from the request itself, which outlives the transfer.
    const char* data = request.body ? request.body->data() : "";
    const auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    // The explicit size lets a body contain NUL bytes, which strlen would stop at.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }
  return {};
}

// Gives the handle back to the pool and turns the outcome into a result.
std::expected<Response, Error> Client::finish(detail_client::Transfer& t, int code) {
  const auto rc = static_cast<CURLcode>(code);
  CURL* h = t.handle;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The string belongs to the handle, so it is copied before another thread can take the handle
  // and reset it.
  if (effective != nullptr) t.response.url = effective;
  // Drop the pointers into the transfer before the handle goes back to the pool.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  impl_->give(h);
  t.handle = nullptr;

  // Tested before `rc`, which holds a write error in this case and would be reported as Transport.
  if (t.too_large) {
    return std::unexpected(
        Error{Error::Kind::TooLarge, "answer body larger than " + std::to_string(t.max_body) + " bytes", status});
  }
  if (rc != CURLE_OK) {
    Error error;
    error.kind = detail_client::kindOf(rc);
    // The library's own text for the code: its detailed text names the host,
    // the address and the port ("Failed to connect to 10.0.0.5 port 8443 ...").
    error.message = curl_easy_strerror(rc);
    // A 503 whose body breaks off keeps status 503, while a failed connect leaves 0.
    if (error.kind == Error::Kind::Transport || error.kind == Error::Kind::Timeout) error.status = status;
    return std::unexpected(std::move(error));
  }
  t.response.status = status;
  return std::move(t.response);
}

std::expected<Response, Error> Client::send(const Request& request) {
  detail_client::Transfer t;
  if (auto ready = prepare(t, request); !ready) return std::unexpected(std::move(ready.error()));
  // Called only once the request has proved usable, so an invalid one returns without it.
  detail_client::beforeWaiting();
  return finish(t, curl_easy_perform(t.handle));
}

void setBeforeWaiting(void (*hook)()) { detail_client::before_waiting.store(hook); }

void Client::sendAll(std::span<const Request> requests, const Receiver& receive) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (receive(i, send(requests[i]))) return;
    }
    return;
  }
  // Held by pointer because libcurl keeps addresses inside each Transfer. An empty slot means the
  // request never started or its result was already handled.
  std::vector<std::unique_ptr<detail_client::Transfer>> transfers(requests.size());
  bool stop = false;
  int running = 0;
  for (std::size_t i = 0; i < requests.size() && !stop; ++i) {
    auto t = std::make_unique<detail_client::Transfer>();
    if (auto ready = prepare(*t, requests[i]); !ready) {
      stop = receive(i, std::unexpected(std::move(ready.error())));
      continue;
    }
    // The private field carries the index itself, not an address; the loop below casts it back to
    // find the slot.
    curl_easy_setopt(t->handle, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
    if (curl_multi_add_handle(multi, t->handle) != CURLM_OK) {
      stop = receive(i, finish(*t, CURLE_FAILED_INIT));
      continue;
    }
    transfers[i] = std::move(t);
    ++running;
  }
  CURLMcode failure = CURLM_OK;
  if (running > 0) detail_client::beforeWaiting();
  while (!stop && running > 0) {
    int still = 0;
    failure = curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* tag = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
      const auto i = reinterpret_cast<std::size_t>(tag);
      // Read before the handle is removed, since removal invalidates `msg`.
      const CURLcode rc = msg->data.result;
      // The handle must leave the multi before `finish` puts it in the pool, where another thread
      // may take it.
      curl_multi_remove_handle(multi, transfers[i]->handle);
      --running;
      auto result = finish(*transfers[i], rc);
      transfers[i].reset();
      // After a stop, the messages still queued are finished so that their handles return, but
      // their results are dropped.
      if (!stop) stop = receive(i, std::move(result));
    }
    // Waits up to a second for socket activity. An error here or from the perform call ends the
    // loop only after the finished transfers were delivered.
    if (failure == CURLM_OK && !stop && running > 0) failure = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (failure != CURLM_OK) break;
  }
  // Transfers still running are abandoned (reported as failed when the
  // driver itself broke down); their handles go back to the pool.
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (!transfers[i]) continue;
    curl_multi_remove_handle(multi, transfers[i]->handle);
    (void)finish(*transfers[i], CURLE_ABORTED_BY_CALLBACK);
    // Without a stop, a filled slot means the loop broke on `failure`, so that text is the cause
    // reported.
    if (!stop) {
      stop = receive(i, std::unexpected(Error{Error::Kind::Transport, curl_multi_strerror(failure)}));
    }
  }
  curl_multi_cleanup(multi);
}

}  // namespace vd::httpclient
