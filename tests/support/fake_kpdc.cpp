/*
 * Serves canned KPDC replies to HTTP requests, composing the JSON and SOAP text by hand from
 * tables that a test fills. The constructor registers each row of the route table with the peer,
 * and a request comes back to FakeKpdc::answer with the index of its row. There a standing
 * override wins, then the bearer token is checked, and then the row's function gets the tables and
 * the decoded rest of the path. Tokens made by the OAuth grants go into the same set that the
 * bearer check reads, so a client can log in and go on with what it was given. The setters and
 * answer() hold one mutex, so a request sees a table change whole or not at all.
 */
#include "support/fake_kpdc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace vd::testing {

namespace detail_fake_kpdc {

// `s` as a JSON string. Not named `quoted`: for a std::string argument,
// lookup would pick std::quoted wherever <iomanip> is seen.
std::string jsonText(std::string_view s) {
  // Only the quote and the backslash are escaped, so `s` should hold no control characters: a"b
  // becomes "a\"b" with its outer quotes.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Turns each %XX into one byte: %2F is read as hexadecimal 47 and becomes a slash. A % with fewer
// than two characters after it is copied as it stands. A plus sign means a space in form bodies
// but is an ordinary character in a path, hence the flag.
std::string percentDecoded(std::string_view s, bool plus_is_space = false) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first pair with the key wins. An absent key gives the same empty string as an empty value,
// so callers cannot tell the two apart.
std::string valueOf(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return "";
}

// GET /api/openapi/token/organization_by_reg/{reg}
PeerAnswer organisationByReg(KpdcTables& t, const PeerRequest&, std::string_view reg) {
  // The first organisation with the number answers; "organizations" holds a single object here,
  // not an array.
  for (const KpdcOrganisation& o : t.organisations) {
    if (o.reg_no == reg) {
      return {200, R"({"organizations":{"id":)" + std::to_string(o.id) + R"(,"global_id":)" + jsonText(o.global_id) +
                       R"(,"name":"Org"}})"};
    }
  }
  return {404, R"({"message":"Organization not found"})"};
}

// GET /api/openapi/token/transports/units
PeerAnswer transportUnits(KpdcTables& t, const PeerRequest&, std::string_view) {
  std::string body = R"({"units":[)";
  for (std::size_t i = 0; i < t.units.size(); ++i) {
    const KpdcUnit& u = t.units[i];
    // The comma goes before every unit but the first. The std::string around the literal is needed
    // because two char pointers cannot be added.
    body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(u.id) + R"(,"organisation_id":)" +
            std::to_string(u.organisation) + R"(,"vehicle":{"reg_no":)" + jsonText(u.vehicle) +
            R"(},"trailer":{"reg_no":)" + jsonText(u.trailer) + R"(},"transport_unit_sharing":[)";
    for (std::size_t j = 0; j < u.sharing.size(); ++j) {
      const KpdcSharing& s = u.sharing[j];
      body += (j ? "," : "") + std::string(R"({"share_to_organization_id":)") + std::to_string(s.organization) +
              R"(,"share_from":)" + jsonText(s.from) + R"(,"share_until":)" + jsonText(s.until) + "}";
    }
    body += "]}";
  }
  return {200, body + "]}"};
}

// A new pair; the reply lists its members out of key order on purpose.
// A `kept` refresh token is answered again instead of a new one.
PeerAnswer issuePair(KpdcTables& t, bool with_refresh, const std::string& kept = "") {
  // The counter makes each pair distinct: the first grant gives kpdc-access-1 and kpdc-refresh-1.
  // It also advances when no new refresh token is made, so the two numbers always belong to the
  // same grant.
  ++t.issued;
  const std::string access = "kpdc-access-" + std::to_string(t.issued);
  std::string refresh = !with_refresh ? "" : !kept.empty() ? kept : "kpdc-refresh-" + std::to_string(t.issued);
  // The tokens are stored before the reply is built, so they are valid even if the client receives
  // a shortened body. Earlier tokens stay in the sets.
  t.access_tokens.insert(access);
  if (with_refresh) t.refresh_tokens.insert(refresh);
  // Without a refresh token in the reply, the second member is empty.
  t.last_issued = {access, refresh};
  std::string body = R"({"token_type":"Bearer","expires_in":3600,"access_token":)" + jsonText(access);
  if (with_refresh) body += R"(,"refresh_token":)" + jsonText(refresh);
  body += "}";
  // The cut is capped at the body's length, as the unsigned subtraction would otherwise wrap
  // around. A cut of 10 drops the last 10 bytes, and one longer than the body leaves it empty.
  body.resize(body.size() - std::min(t.cut_token_replies, body.size()));
  return {200, body};
}

// POST /oauth/token: the password grant and the refresh grant.
PeerAnswer oauthToken(KpdcTables& t, const PeerRequest& r, std::string_view) {
  const auto form = formPairs(r.body);
  const PeerAnswer refused{401, R"({"error":"invalid_grant"})"};
  // Both grants need system=web; this is checked before any credentials and answers 400 rather
  // than 401.
  if (valueOf(form, "system") != "web") return {400, R"({"error":"invalid_request"})"};
  if (valueOf(form, "grant_type") == "refresh_token") {
    // The refresh token is looked up but not removed, so the same one can be used again.
    if (!t.refresh_tokens.contains(valueOf(form, "refresh_token"))) return refused;
    return issuePair(t, !t.omit_refresh_token,
                     t.repeat_refresh_token ? std::string(valueOf(form, "refresh_token")) : std::string());
  }
  // Any grant_type other than refresh_token ends up here and is judged by user name and password.
  // This grant always hands out a refresh token: the omit and repeat switches act on the refresh
  // grant alone.
  for (const auto& [user, password] : t.accounts) {
    if (user == valueOf(form, "username") && password == valueOf(form, "password")) return issuePair(t, true);
  }
  return refused;
}

// GET /api/openapi/validate-token: reached only with a valid token.
PeerAnswer validateToken(KpdcTables&, const PeerRequest&, std::string_view) { return {200, R"({"token valid":true})"}; }

// GET /api/openapi/token/matrices/{type}
PeerAnswer matrices(KpdcTables& t, const PeerRequest&, std::string_view type) {
  // A set failure comes before the type is looked at, so it answers for all types.
  if (t.matrices_failure) return *t.matrices_failure;
  std::string body = R"({"matrices":[)";
  for (const auto& [name, list] : t.matrices) {
    // An unknown type matches no entry and gives an empty list with status 200, not an error.
    if (name != type) continue;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const KpdcMatrix& m = list[i];
      // The from, to, assortments and delivery texts go in unquoted, so each must be a JSON value
      // by itself: "\"88\"" in a test sends a string, "77" a number.
      body += (i ? "," : "") + std::string(R"({"identificator":)") + jsonText(m.identificator) + R"(,"from_company":)" +
              m.from + R"(,"to_company":)" + m.to + R"(,"assortment_arr":)" + m.assortments + R"(,"active_from":)" +
              jsonText(m.active_from) + R"(,"active_to":)" + jsonText(m.active_to) + R"(,"deliveryaddress":)" +
              m.delivery + R"(,"status_text":)" + jsonText(m.status) + "}";
    }
  }
  return {200, body + "]}"};
}

// The local name of the first element inside the envelope's Body.
std::string documentOf(const std::string& xml) {
  // The first "Body" is taken to be in the opening tag, and the next < starts the document. For
  // <S:Body><ns1:DeliveryMessage> the name is cut at the > to ns1:DeliveryMessage and then loses
  // its prefix, giving DeliveryMessage.
  std::size_t at = xml.find("Body");
  if (at == std::string::npos || (at = xml.find('<', at)) == std::string::npos) return "";
  const std::size_t end = xml.find_first_of(" \t\r\n/>", at);
  std::string name = xml.substr(at + 1, end - at - 1);
  if (const auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  return name;
}

// Declares the ns1 prefix, which the elements passed in `inside` rely on.
std::string envelope(const std::string& inside) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:kpdc">)"
         "<SOAP-ENV:Body>" +
         inside + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

PeerAnswer measuringTicket(KpdcTables& t, const PeerRequest& r);

// POST /api/soap: the id element of the document in the body, e.g.
// DeliveryMessage -> DeliveryMessageId.
PeerAnswer soap(KpdcTables& t, const PeerRequest& r, std::string_view) {
  // A hanging standing reply comes before everything else: the body is not read, measuring tickets
  // hang too, and the queue keeps its replies.
  if (t.soap.hang) return {200, "", true};
  const std::string document = documentOf(r.body);
  if (document == "MeasuringTicketId") return measuringTicket(t, r);
  // A copy, so that a queued reply can take its place for this one request while the standing
  // reply stays as it was.
  KpdcSoapReply reply = t.soap;
  // Only these three documents use up a queued reply. A ticket fetch has already returned above
  // and an unknown document leaves the queue alone, so neither shifts the order a test has set.
  if (!t.soap_queue.empty() &&
      (document == "DeliveryInstruction" || document == "DeliveryMessage" || document == "ShipmentStatus")) {
    reply = std::move(t.soap_queue.front());
    t.soap_queue.pop_front();
    // The queued reply is already removed at this point, so it hangs one request and the next
    // document gets the reply after it.
    if (reply.hang) return {200, "", true};
  }
  auto fault = [](const std::string& text) {
    return envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>" + text +
                    "</faultstring></SOAP-ENV:Fault>");
  };
  if (document != "DeliveryInstruction" && document != "DeliveryMessage" && document != "ShipmentStatus") {
    // An unknown document gets a fault with status 200, whatever status the standing reply
    // carries.
    return {200, fault("Unknown document")};
  }
  switch (reply.body) {
    case KpdcSoapReply::Body::Id: {
      // The element is named after the document: ShipmentStatus with the default text gives
      // <ns1:ShipmentStatusId>12345</ns1:ShipmentStatusId>.
      PeerAnswer answer{reply.status, envelope("<ns1:" + document + "Id>" + reply.text + "</ns1:" + document + "Id>")};
      answer.delay = reply.delay;
      return answer;
    }
    case KpdcSoapReply::Body::Fault: return {reply.status, fault(reply.text)};
    case KpdcSoapReply::Body::NoId: return {reply.status, envelope("<ns1:Received/>")};
    // Leaves the switch for the return below, which sends the status with no body at all.
    case KpdcSoapReply::Body::Empty: break;
  }
  return {reply.status, ""};
}

// The decimal value of `key` in the request's query; 0 when absent.
std::int64_t queryNumber(const std::string& target, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  // Steps from the ? to each & and compares what follows directly, so the key must match from its
  // first letter. In ?id_gt=5&page_size=2 the key page_size is found after the &, and std::stoll
  // stops at the first character that is no digit.
  for (std::size_t at = target.find('?'); at != std::string::npos; at = target.find('&', at + 1)) {
    if (target.compare(at + 1, needle.size(), needle) == 0) return std::stoll(target.substr(at + 1 + needle.size()));
  }
  return 0;
}

// GET /api/v2/documents: the documents after id_gt, at most page_size.
PeerAnswer documents(KpdcTables& t, const PeerRequest& r, std::string_view) {
  const std::int64_t after = queryNumber(r.target, "id_gt"), size = queryNumber(r.target, "page_size");
  std::string body = R"({"documents":[)";
  std::int64_t listed = 0;
  for (const KpdcListedDocument& d : t.documents) {
    // Takes the first matches in table order, so the ids must ascend for paging to work. With ids
    // 3, 5, 8 and 9, id_gt=3 and page_size=2 list 5 and 8, and the next page starts after 8.
    // Without page_size the limit is 0 and nothing is listed.
    if (d.id <= after || listed == size) continue;
    body += (listed++ ? "," : "") + std::string(R"({"id":)") + std::to_string(d.id) + R"(,"type":"MeasuringTicket",)" +
            R"("date":)" + jsonText(d.date) + R"(,"references":[{"type":"DeliveryNumber","value":"x"})";
    if (!d.invoice.empty()) body += R"(,{"type":"InvoiceNumber","value":)" + jsonText(d.invoice) + "}";
    body += "]}";
  }
  return {200, body + "]}"};
}

// The SOAP fetch of one measuring ticket.
PeerAnswer measuringTicket(KpdcTables& t, const PeerRequest& r) {
  const std::size_t at = r.body.find("MeasuringTicketId>");
  // 18 is the length of "MeasuringTicketId>", so the number is read from right behind the tag, and
  // std::stoll stops at the closing tag. A body without the tag looks for ticket 0.
  const std::int64_t id = at == std::string::npos ? 0 : std::stoll(r.body.substr(at + 18));
  for (const auto& [ticket, answer] : t.tickets)
    if (ticket == id) return answer;
  return {404, "no such ticket"};
}

// The relayed look-ups: the canned answer.
PeerAnswer lookup(KpdcTables& t, const PeerRequest&, std::string_view) { return t.lookup; }

// One path of the service. Rows with `bearer` set are reached only with a valid access token;
// `rest` is a view that lasts just for the call, so an answering function must copy what it wants
// to keep.
struct Route {
  const char* method;
  const char* prefix;  // the rest of the path (percent-decoded) goes to `answer`
  bool bearer;
  PeerAnswer (*answer)(KpdcTables&, const PeerRequest&, std::string_view rest);
};

// A path such as /api/openapi/token/transports/units/7 begins with both units prefixes, so the
// longer one, with the final slash, is registered first.
constexpr Route kRoutes[] = {
    {"GET", "/api/openapi/token/organization_by_reg/", true, &organisationByReg},
    {"GET", "/api/openapi/token/transports/units/", true, &lookup},
    {"GET", "/api/openapi/token/transports/units", true, &transportUnits},
    {"POST", "/oauth/token", false, &oauthToken},
    {"GET", "/api/openapi/validate-token", true, &validateToken},
    {"GET", "/api/openapi/token/matrices/", true, &matrices},
    {"POST", "/api/soap", true, &soap},
    {"GET", "/api/openapi/token/organizations/", true, &lookup},
    {"GET", "/api/openapi/token/organization_by_global/", true, &lookup},
    {"GET", "/api/openapi/token/organization_supply_addresses/", true, &lookup},
    {"GET", "/api/openapi/classifiers/sortiments/", true, &lookup},
    {"GET", "/api/v2/documents", true, &documents},
};

}  // namespace detail_fake_kpdc

FakeKpdc::FakeKpdc(std::string token) : token_(std::move(token)) {
  tables_.access_tokens.insert(token_);
  tables_.refresh_tokens.insert(refreshToken());
  for (std::size_t i = 0; i < std::size(detail_fake_kpdc::kRoutes); ++i) {
    // The handler keeps the row's index and `this`, so the object must stay where it is. peer_ is
    // the last member and is therefore destroyed first, before the mutex and the tables that its
    // handlers use.
    peer_.onPrefix(detail_fake_kpdc::kRoutes[i].method, detail_fake_kpdc::kRoutes[i].prefix,
                   [this, i](const PeerRequest& r) { return answer(r, i); });
  }
}

std::string FakeKpdc::baseURL() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

void FakeKpdc::addOrganisation(KpdcOrganisation organisation) {
  std::lock_guard lock(mutex_);
  tables_.organisations.push_back(std::move(organisation));
}

void FakeKpdc::setUnits(std::vector<KpdcUnit> units) {
  std::lock_guard lock(mutex_);
  tables_.units = std::move(units);
}

void FakeKpdc::addAccount(std::string username, std::string password) {
  std::lock_guard lock(mutex_);
  tables_.accounts.emplace_back(std::move(username), std::move(password));
}

// Only the access token goes; the refresh token issued with it still works, so a client can get a
// new pair. lastIssued() does not change either.
void FakeKpdc::revoke(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  tables_.access_tokens.erase(access_token);
}

void FakeKpdc::omitRefreshToken() {
  std::lock_guard lock(mutex_);
  tables_.omit_refresh_token = true;
}

void FakeKpdc::repeatRefreshToken() {
  std::lock_guard lock(mutex_);
  tables_.repeat_refresh_token = true;
}

// Replaces the earlier number rather than adding to it; 0 gives whole replies again.
void FakeKpdc::cutTokenReplies(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  tables_.cut_token_replies = bytes;
}

std::pair<std::string, std::string> FakeKpdc::lastIssued() const {
  std::lock_guard lock(mutex_);
  return tables_.last_issued;
}

void FakeKpdc::setMatrices(const std::string& type, std::vector<KpdcMatrix> matrices) {
  std::lock_guard lock(mutex_);
  // The old entry is dropped before the new one is added, which keeps one entry per type; with
  // two, matrices() would write both lists into one array.
  std::erase_if(tables_.matrices, [&](const auto& entry) { return entry.first == type; });
  tables_.matrices.emplace_back(type, std::move(matrices));
}

// Stays in force once set: answerFromTables() clears only the override, not this failure.
void FakeKpdc::failMatrices(int status, std::string body) {
  std::lock_guard lock(mutex_);
  tables_.matrices_failure = PeerAnswer{status, std::move(body)};
}

void FakeKpdc::setSoapReply(KpdcSoapReply reply) {
  std::lock_guard lock(mutex_);
  tables_.soap = std::move(reply);
}

void FakeKpdc::queueSoapReplies(std::vector<KpdcSoapReply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces replies still waiting from an earlier call instead of adding to them.
  tables_.soap_queue.assign(replies.begin(), replies.end());
}

void FakeKpdc::setLookupAnswer(PeerAnswer answer) {
  std::lock_guard lock(mutex_);
  tables_.lookup = std::move(answer);
}

void FakeKpdc::setDocuments(std::vector<KpdcListedDocument> documents) {
  std::lock_guard lock(mutex_);
  tables_.documents = std::move(documents);
}

void FakeKpdc::setTicket(std::int64_t id, PeerAnswer answer) {
  std::lock_guard lock(mutex_);
  // Keeps one answer per ticket; the look-up takes the first match, so an older entry left in
  // place would hide the new one.
  std::erase_if(tables_.tickets, [&](const auto& entry) { return entry.first == id; });
  tables_.tickets.emplace_back(id, std::move(answer));
}

void FakeKpdc::answerFromTables() {
  // Clears the override alone; tables, tokens and queued replies stay as they were.
  std::lock_guard lock(mutex_);
  override_.reset();
}

void FakeKpdc::failWith(int status, std::string body) {
  std::lock_guard lock(mutex_);
  override_ = PeerAnswer{status, std::move(body), false};
}

void FakeKpdc::hang() {
  std::lock_guard lock(mutex_);
  override_ = PeerAnswer{200, "", true};
}

PeerAnswer FakeKpdc::answer(const PeerRequest& request, std::size_t route) {
  namespace d = detail_fake_kpdc;
  std::lock_guard lock(mutex_);
  // Comes before the token check, so failWith and hang also act on requests without a token and on
  // /oauth/token.
  if (override_) return *override_;
  const d::Route& row = d::kRoutes[route];
  if (row.bearer) {
    const std::string authorization = request.header("Authorization");
    const std::string_view prefix = "Bearer ";
    // Compares the whole rest of the header with the issued tokens; a missing prefix, an unknown
    // token and a revoked one all give the same 401.
    if (!authorization.starts_with(prefix) || !tables_.access_tokens.contains(authorization.substr(prefix.size()))) {
      return {401, R"({"message":"Unauthenticated."})"};
    }
  }
  // The query is cut off first so that it does not end up in the path value; without a ? the whole
  // target is kept. Functions that need the query read it from request.target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  return row.answer(tables_, request,
                    d::percentDecoded(std::string_view(path).substr(std::string_view(row.prefix).size())));
}

std::string kpdcTimeFromNow(std::int64_t offset_seconds) {
  // A negative offset gives a time in the past, as for a matrix that is already active.
  const std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace vd::testing

namespace vd::testing {

std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // For a=1&b= the pairs end at 3 and 6, and the start then moves to 7, past the size, which ends
  // the loop. An empty body gives no pairs, while a trailing & gives a last pair with empty key
  // and value.
  while (start <= body.size() && !body.empty()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded & or = inside a value does not break the
    // pair. A pair without = becomes a key with an empty value, and only the first = separates.
    out.emplace_back(detail_fake_kpdc::percentDecoded(pair.substr(0, eq), true),
                     eq == std::string::npos ? "" : detail_fake_kpdc::percentDecoded(pair.substr(eq + 1), true));
    start = end + 1;
  }
  return out;
}

}  // namespace vd::testing
