#pragma once

// A stand-in for the KPDC service on 127.0.0.1 that answers from tables:
// accounts and issued token pairs (both OAuth grants, token validation),
// organisations, transport units, contract matrices by type, and the SOAP
// store endpoint, which answers by the document in the body. Every path but
// /oauth/token wants "Authorization: Bearer <an issued access token>" and
// answers 401 without it; token() is issued from the start.
//
// The paths are rows of the route table in fake_kpdc.cpp (method, path
// prefix, bearer or not, answering function over the tables); a new path is
// a new row. Every request is recorded with its method, raw target, headers
// and body.
//
//   vd::testing::FakeKpdc kpdc;
//   kpdc.addOrganisation({"LV40003000001", 77, "GLN-77"});
//   kpdc.setUnits({{501, 77, "LV-1234", "", {}}});
//   kpdc.setMatrices("public_matrix", {{"M-1", "77", "\"88\"", R"(["1234"])", kpdcTimeFromNow(-60)}});

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_peer.hpp"

namespace vd::testing {

struct KpdcOrganisation {
  std::string reg_no;
  std::int64_t id = 0;
  std::string global_id;
};

struct KpdcSharing {
  std::int64_t organization = 0;
  std::string from;  // "2006-01-02 15:04:05", UTC
  std::string until;
};

struct KpdcUnit {
  std::int64_t id = 0;
  std::int64_t organisation = 0;  // the owner
  std::string vehicle;            // the truck's plate as the service keeps it
  std::string trailer;
  std::vector<KpdcSharing> sharing;
};

// A contract matrix; the members marked raw are written into the answer as
// they are (JSON text), so that a test can send any kind of value.
struct KpdcMatrix {
  std::string identificator;
  std::string from = "0";          // raw
  std::string to = "0";            // raw
  std::string assortments = "[]";  // raw
  std::string active_from;
  std::string active_to;
  std::string delivery = "[]";  // raw
  std::string status = "Active";
};

// How the SOAP endpoint answers a document.
struct KpdcSoapReply {
  enum class Body { Id, Fault, NoId, Empty };
  int status = 200;
  Body body = Body::Id;
  std::string text = "12345";          // the id given, or the fault's text
  bool hang = false;                   // accept the request and never answer
  std::chrono::milliseconds delay{0};  // waited before answering
};

// A document of the service's document list.
struct KpdcListedDocument {
  std::int64_t id = 0;
  std::string invoice;  // the InvoiceNumber reference; empty: none
  std::string date;     // "2024-03-01 14:05:00"
};

// The tables the paths answer from.
struct KpdcTables {
  std::vector<KpdcOrganisation> organisations;
  std::vector<KpdcUnit> units;
  std::vector<std::pair<std::string, std::string>> accounts;  // user name, password
  std::set<std::string> access_tokens;                        // valid bearer tokens
  std::set<std::string> refresh_tokens;
  bool omit_refresh_token = false;    // refresh replies leave out refresh_token
  bool repeat_refresh_token = false;  // refresh replies repeat the refresh token sent
  std::size_t cut_token_replies = 0;  // grant replies lose this many bytes at their end
  int issued = 0;
  std::pair<std::string, std::string> last_issued;
  std::vector<std::pair<std::string, std::vector<KpdcMatrix>>> matrices;  // by type
  std::optional<PeerAnswer> matrices_failure;                             // every matrix list answers this
  KpdcSoapReply soap;
  std::deque<KpdcSoapReply> soap_queue;                      // answered first, one per document, before `soap`
  PeerAnswer lookup{200, R"({"data":[]})"};                  // the relayed look-ups' answer
  std::vector<KpdcListedDocument> documents;                 // GET /api/v2/documents, by id_gt and page_size
  std::vector<std::pair<std::int64_t, PeerAnswer>> tickets;  // SOAP MeasuringTicketId; unknown: 404
};

class FakeKpdc {
 public:
  explicit FakeKpdc(std::string token = "kpdc-test-access-token-5f1c");

  // "http://127.0.0.1:PORT", the form of the KPDC base address.
  std::string baseURL() const;
  // The access token issued from the start, and its refresh token.
  const std::string& token() const { return token_; }
  std::string refreshToken() const { return token_ + "-refresh"; }

  void addOrganisation(KpdcOrganisation organisation);
  void setUnits(std::vector<KpdcUnit> units);
  // The user name and password that the password grant accepts.
  void addAccount(std::string username, std::string password);
  // The service no longer accepts this access token.
  void revoke(const std::string& access_token);
  // Refresh replies leave out refresh_token from now on.
  void omitRefreshToken();
  // Refresh replies hand back the refresh token they were sent from now on.
  void repeatRefreshToken();
  // Grant replies end `bytes` early from now on (a reply cut short); the pair
  // is issued all the same.
  void cutTokenReplies(std::size_t bytes);
  // The pair (access, refresh) that a grant issued last.
  std::pair<std::string, std::string> lastIssued() const;
  // The matrices answered for the type, in this order.
  void setMatrices(const std::string& type, std::vector<KpdcMatrix> matrices);
  void setSoapReply(KpdcSoapReply reply);
  // The next documents posted to the SOAP endpoint are answered with these,
  // one each in order; then the reply of setSoapReply answers again.
  void queueSoapReplies(std::vector<KpdcSoapReply> replies);
  // From now on the matrix lists answer this status and body.
  void failMatrices(int status, std::string body);
  // From now on every request is answered with this status and body.
  void failWith(int status, std::string body);
  // From now on every request is accepted and never answered.
  void hang();
  // The relayed look-ups (organisations, one organisation by global id,
  // supply addresses, an organisation's transport units, assortment
  // classifiers) answer this from now on, whatever their path value, once the
  // bearer token passed; `delay` is waited first.
  void setLookupAnswer(PeerAnswer answer);
  // Ends failWith and hang: the tables answer again.
  void answerFromTables();

  // The document list answers these (ids ascending) from now on.
  void setDocuments(std::vector<KpdcListedDocument> documents);
  // The SOAP fetch of this measuring ticket answers this from now on.
  void setTicket(std::int64_t id, PeerAnswer answer);

  std::vector<PeerRequest> requests() const { return peer_.requests(); }

 private:
  PeerAnswer answer(const PeerRequest& request, std::size_t route);

  std::string token_;
  mutable std::mutex mutex_;
  KpdcTables tables_;
  std::optional<PeerAnswer> override_;
  FakePeer peer_;
};

// "2006-01-02 15:04:05" in UTC, `offset_seconds` from now.
std::string kpdcTimeFromNow(std::int64_t offset_seconds);

// The pairs of an application/x-www-form-urlencoded body, decoded, in order.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body);

}  // namespace vd::testing
