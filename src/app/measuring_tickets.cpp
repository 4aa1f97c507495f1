// The KPDC measuring-ticket import: the ticket summary, the fetch of one
// ticket, the list of new ticket documents, the application of a ticket to
// its cargo, and the feedback list that runs the import first.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "app/measuring_tickets.hpp"

#include "app/clients.hpp"
#include "app/kpdc.hpp"
#include "app/kpdc_xml.hpp"
#include "app/settings.hpp"
#include "domain/services.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/lock_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_measuring_tickets {

// The same constant is sent as page_size and compared with the number of documents received, so a
// page with fewer entries counts as the last one. Changing the size in only one of those places
// would end the fetch early or cost an extra request.
constexpr std::size_t kPageSize = 50;

// The import's lock, and how long a request waits while another process (or
// request) imports: an import fetches each ticket from the service in turn.
constexpr std::string_view kImportLock = "measuring_ticket_import";
constexpr int kImportLockWaitSeconds = 120;

// ---- the service's document list

struct DocumentReference {
  std::string Type;
  std::string Value;
  static constexpr auto fields() {
    using R = DocumentReference;
    return vd::json::FieldList{json::field("type", &R::Type), json::field("value", &R::Value)};
  }
};

// One entry of the list. Its id drives the paging and later the import's cursor, its date stays
// text until the ticket is applied, and its references are searched for the invoice number.
struct DocumentEntry {
  std::int64_t ID = 0;
  std::string Date;
  std::vector<DocumentReference> References;
  static constexpr auto fields() {
    using R = DocumentEntry;
    return vd::json::FieldList{json::field("id", &R::ID), json::field("date", &R::Date),
                               json::field("references", &R::References)};
  }
};

struct DocumentList {
  std::vector<DocumentEntry> Documents;
  static constexpr auto fields() {
    using R = DocumentList;
    return vd::json::FieldList{json::field("documents", &R::Documents)};
  }
};

// ---- the ticket's XML

using kpdc_xml::chardata;
using kpdc_xml::eachChild;
using kpdc_xml::localName;

// A decimal number with white space around it; empty text is 0.
std::expected<double, std::string> number(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // A Value that is empty or blank counts as 0 and does not fail the ticket, while text that is
  // not a number does.
  if (first == std::string_view::npos) return 0.0;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // compared too: "12,5" stops after 12 and is refused, "12.5" passes.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected("invalid number \"" + std::string(text) + "\" in Value");
  }
  return v;
}

// One Quantity or InformationalQuantity element; informational tells the two apart. The value
// stays 0 when the element has no Value child.
struct Quantity {
  std::string type;
  std::string adjustment;
  bool informational = false;
  double value = 0;
};

// The quantities of the QuantityInformation children of `parent`, in
// document order; each Value's number is read here.
std::expected<void, std::string> gatherQuantities(pugi::xml_node parent, std::vector<Quantity>& out) {
  // Shared by both callbacks as the stop signal: eachChild goes on calling them after an error, so
  // each tests it first and the first error is the one returned. The entries in out are of no use
  // to the caller then.
  std::expected<void, std::string> result;
  eachChild(parent, "QuantityInformation", [&](pugi::xml_node info) {
    for (pugi::xml_node q = info.first_child(); q && result; q = q.next_sibling()) {
      if (q.type() != pugi::node_element) continue;
      const std::string_view name = localName(q.name());
      if (name != "Quantity" && name != "InformationalQuantity") continue;
      Quantity quantity{q.attribute("QuantityType").value(), q.attribute("AdjustmentType").value(),
                        name == "InformationalQuantity", 0};
      // With several Value children the last one wins, since each overwrites the one before.
      eachChild(q, "Value", [&](pugi::xml_node value) {
        if (!result) return;
        auto v = number(chardata(value));
        if (!v) {
          result = std::unexpected(v.error());
        } else {
          quantity.value = *v;
        }
      });
      out.push_back(std::move(quantity));
    }
  });
  return result;
}

// The volume by the first rule that finds one: a Quantity "SolidWoodVolume",
// an InformationalQuantity "SolidWoodVolume" without adjustment, a Quantity
// "SolidWoodGrossVolume", else 0.
double volumeOf(const std::vector<Quantity>& quantities) {
  // Points into quantities, or is null when nothing matches. A match ends the search by its
  // presence, not by its size: a "SolidWoodVolume" of 0 gives 0 even when a "SolidWoodGrossVolume"
  // of 12.5 follows.
  auto first = [&](auto match) -> const Quantity* {
    auto it = std::find_if(quantities.begin(), quantities.end(), match);
    return it == quantities.end() ? nullptr : &*it;
  };
  if (auto* q = first([](const Quantity& q) { return !q.informational && q.type == "SolidWoodVolume"; })) {
    return q->value;
  }
  // An informational volume that carries an AdjustmentType is passed over, so such an item falls
  // through to the gross volume.
  if (auto* q = first(
          [](const Quantity& q) { return q.informational && q.type == "SolidWoodVolume" && q.adjustment.empty(); })) {
    return q->value;
  }
  if (auto* q = first([](const Quantity& q) { return !q.informational && q.type == "SolidWoodGrossVolume"; })) {
    return q->value;
  }
  return 0;
}

// Rounds to the text form a measured line carries, 12.3456 becoming "12.346";
// ImportMeasuringTickets turns it back into a number with number().
std::string threeDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The SOAP request for one ticket, in the service's layout.
std::string ticketRequest(std::string_view soap_namespace, std::int64_t ticket_id) {
  // The soap prefix is bound to the namespace given, for which getKpdcMeasuringTicket passes the
  // address of the call itself.
  return "\n        <soapenv:Envelope xmlns:soapenv=\"" + std::string(kSoapEnvelopeNamespace) + "\" xmlns:soap=\"" +
         std::string(soap_namespace) +
         "\">\n"
         "            <soapenv:Header/>\n"
         "            <soapenv:Body>\n"
         "                <soap:MeasuringTicketId>" +
         std::to_string(ticket_id) +
         "</soap:MeasuringTicketId>\n"
         "            </soapenv:Body>\n"
         "        </soapenv:Envelope>";
}

// The day of a Unix time, year-month-day in UTC.
std::string utcDay(std::int64_t seconds) {
  // 1700000000 gives "2023-11-14". The conversion is in UTC, so the result does not depend on the
  // server's time zone, and gmtime_r fills the local tm instead of a buffer shared between
  // threads.
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace detail_measuring_tickets

MeasuringTickets::MeasuringTickets(store::RouteStore& routes, store::LockStore& locks,
                                   store::AdministrationStore& administration, store::DepartmentStore& departments,
                                   store::DestinationStore& destinations, store::SourceStore& sources,
                                   const domain::ServicesConfig& services, Settings& settings, Kpdc& kpdc)
    : routes_(routes),
      locks_(locks),
      administration_(administration),
      departments_(departments),
      destinations_(destinations),
      sources_(sources),
      services_(services),
      settings_(settings),
      kpdc_(kpdc) {}

// Walks Envelope, Body, MeasuringTicket, MeasuringTicketSequence and its line items, and adds up
// the volumes by the first four characters of the product identifier. Items "ABCD01" with 2.5 and
// "ABCD02" with 1.25 become one line, "ABCD" with "3.750". An Envelope without line items gives an
// empty list, not an error; the import treats that as a ticket without assortments.
std::expected<std::vector<domain::MeasuredLine>, std::string> MeasuringTickets::ParseAndSummarizeMeasuringTicketXML(
    std::string_view body) {
  namespace d = detail_measuring_tickets;
  auto failed = [](std::string_view cause) { return std::unexpected("failed to parse XML: " + std::string(cause)); };
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) return failed(parsed.description());
  const pugi::xml_node root = doc.document_element();
  if (!root || d::localName(root.name()) != "Envelope") {
    return failed("expected element Envelope, found " + std::string(root ? root.name() : "nothing"));
  }
  std::map<std::string, double> sums;
  // The first error found in a line item. The walk cannot be broken off from inside the callback,
  // so the remaining items return at once while it is set.
  std::string error;
  auto lineItem = [&](pugi::xml_node item) {
    if (!error.empty()) return;
    std::string identifier;
    d::eachChild(item, "Product", [&](pugi::xml_node product) {
      d::eachChild(product, "ProductIdentifier", [&](pugi::xml_node id) { identifier = d::chardata(id); });
    });
    // The two groups are kept apart because volumeOf takes a single quantity from the list it
    // gets. A base volume of 10 and a downgraded one of 1.5 must give 11.5; in one list the 1.5
    // would be lost.
    std::vector<d::Quantity> base, downgrade;
    auto gathered = d::gatherQuantities(item, base);
    d::eachChild(item, "DownGradingInfo", [&](pugi::xml_node info) {
      if (gathered) gathered = d::gatherQuantities(info, downgrade);
    });
    if (!gathered) {
      error = gathered.error();
      return;
    }
    // Identifiers shorter than four characters, or missing, are summed together under the empty
    // code, so their volume still appears in the result.
    const std::string code = identifier.size() >= 4 ? identifier.substr(0, 4) : std::string();
    sums[code] += d::volumeOf(base) + d::volumeOf(downgrade);
  };
  d::eachChild(root, "Body", [&](pugi::xml_node soap_body) {
    d::eachChild(soap_body, "MeasuringTicket", [&](pugi::xml_node ticket) {
      d::eachChild(ticket, "MeasuringTicketSequence", [&](pugi::xml_node sequence) {
        d::eachChild(sequence, "MeasuringTicketSequenceLineItem", lineItem);
      });
    });
  });
  // One unreadable number fails the whole ticket; the sums gathered so far are not returned, as
  // they would look like a complete measurement.
  if (!error.empty()) return failed(error);
  std::vector<domain::MeasuredLine> out;
  // The map hands the codes over in ascending order, so the lines do not depend on the order of
  // the items in the ticket.
  for (const auto& [code, sum] : sums) out.push_back({{"papinet_code", code}, {"quantity", d::threeDecimals(sum)}});
  return out;
}

// Fetches one ticket and returns its summary. The status in the error matters to
// ImportMeasuringTickets: 200 means that the answer came but could not be read, and the import
// moves past the ticket; with another status it holds its cursor.
std::expected<std::vector<domain::MeasuredLine>, KpdcCallError> MeasuringTickets::getKpdcMeasuringTicket(
    std::int64_t ticketID, std::string_view token) {
  namespace d = detail_measuring_tickets;
  if (ticketID == 0) {
    vdlog::plain::Println("Error: Ticket ID cannot be empty");
    return std::unexpected(KpdcCallError{"ticket ID cannot be empty"});
  }
  const KpdcClient client = kpdc_.Client();
  const std::string address = client.address(KpdcCall::MeasuringTicket);
  const std::string& base = services_.KpdcSettings.BaseURL;
  vdlog::plain::Println(text::format("Sending SOAP Request to %s with Ticket ID: %d", address, ticketID));
  KpdcRequest request{.call = KpdcCall::MeasuringTicket,
                      .token = std::string(token),
                      .body = d::ticketRequest(address, ticketID),
                      .headers = {{"SOAPAction", "\"" + base + "/soap#getMeasuringTicket\""}}};
  auto answer = client.send(request);
  if (!answer) {
    const httpclient::Error& e = answer.error();
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      vdlog::plain::Println("Error creating request:", e.message);
    } else if (e.status != 0) {
      // A status other than 0 shows that the answer had begun before the exchange failed, so the
      // log speaks of the body and not of the request.
      vdlog::plain::Println("Failed to read response body:", e.message);
    } else {
      vdlog::plain::Println("Request failed:", e.message);
    }
    return std::unexpected(KpdcExchangeError(e));
  }
  vdlog::plain::Println(text::format("Received Response with Status: %d", answer->status));
  if (answer->status != 200) {
    // The token is masked before the body goes into the log or the error. The message is built
    // from the masked copy before that copy is moved into the error.
    std::string body = MaskedSecret(std::move(answer->body), token);
    std::string message = text::format("API error %d: %s", answer->status, body);
    vdlog::plain::Println(message);
    return std::unexpected(KpdcCallError{std::move(message), answer->status, std::move(body)});
  }
  auto totals = ParseAndSummarizeMeasuringTicketXML(answer->body);
  if (!totals) {
    vdlog::plain::Println("Failed to parse/calculate measuring ticket:", totals.error());
    // Marks an answer that arrived whole but does not parse, which the import takes as handled.
    return std::unexpected(KpdcCallError{std::move(totals.error()), 200, {}});
  }
  vdlog::plain::Println(text::format("getKpdcMeasuringTicket OK: ticketID=%d items=%d", ticketID, totals->size()));
  return std::move(*totals);
}

// Collects the documents with an id above lastDocID, page by page, each request continuing after
// the greatest id seen. With 120 new documents it makes three requests, of 50, 50 and 20; with
// exactly 100 also three, the last one empty. A failure on a later page returns the error alone,
// without the documents already read.
std::expected<std::vector<domain::KpdcDocument>, std::string> MeasuringTickets::GetKpdcNewMeasuringTickets(
    std::int64_t lastDocID, std::string_view token, std::string_view dateFrom) {
  namespace d = detail_measuring_tickets;
  std::int64_t cursor = lastDocID;
  std::vector<domain::KpdcDocument> out;
  const KpdcClient client = kpdc_.Client();
  while (true) {
    // The ascending order by id is what makes paging by id_gt work: the greatest id of a page then
    // has no unread smaller one behind it.
    std::string query =
        text::format("page_size=%d&type=MeasuringTicket&id_gt=%d&order_by=id&order=asc", d::kPageSize, cursor);
    // Goes into the query of every page, not just the first; an empty date leaves the limit out.
    if (!dateFrom.empty()) query += "&" + KpdcForm({{"date_from", dateFrom}});
    auto answer = client.send({.call = KpdcCall::NewDocuments, .token = std::string(token), .query = query});
    if (!answer) return std::unexpected(KpdcExchangeError(answer.error()).message);
    if (answer->status != 200) {
      return std::unexpected(
          text::format("API error %d: %s", answer->status, MaskedSecret(std::move(answer->body), token)));
    }
    d::DocumentList page;
    if (auto decoded = json::decode(answer->body, page); !decoded) {
      return std::unexpected(text::format("GetKpdcNewMeasuringTickets: failed to parse response: %v", decoded.error()));
    }
    const std::int64_t before = cursor;
    for (d::DocumentEntry& entry : page.Documents) {
      domain::KpdcDocument doc{entry.ID, {}, std::move(entry.Date)};
      for (const d::DocumentReference& ref : entry.References) {
        // The first reference of this type counts. A document without one is still returned, with
        // an empty InvoiceNR.
        if (ref.Type == "InvoiceNumber") {
          doc.InvoiceNR = ref.Value;
          break;
        }
      }
      // Taking the maximum keeps the cursor from moving back if a page is not in order.
      cursor = std::max(cursor, doc.ID);
      out.push_back(std::move(doc));
    }
    vdlog::plain::Println(
        text::format("GetKpdcNewMeasuringTickets: fetched %d documents (id_gt=%d)", page.Documents.size(), cursor));
    // A full page asks for the next; one that did not move the cursor would
    // only be answered again.
    if (page.Documents.size() < d::kPageSize || cursor == before) break;
  }
  vdlog::plain::Println(text::format("GetKpdcNewMeasuringTickets: total %d documents fetched", out.size()));
  return out;
}

// Hands the answers to the route store and reduces its error to the message. A ticketDate of 0
// stands for a date that could not be read.
std::expected<void, std::string> MeasuringTickets::ApplyKpdcMeasuringTicket(std::string_view routeCargoID,
                                                                            std::int64_t ticketDate,
                                                                            std::vector<domain::TpAnswer> answers) {
  // Shares, answers, price and status in one transaction under the route's
  // lock: a failed step leaves the ticket unprocessed for the next import.
  if (auto r = routes_.ApplyMeasuringTicket(routeCargoID, ticketDate, std::move(answers)); !r) {
    return std::unexpected(r.error().message);
  }
  return {};
}

// Reads the cursor, lists the newer documents, matches each by invoice number to an unprocessed
// route, fetches and applies its ticket, and stores the new cursor at the end. On success it
// returns the company as a client, whether or not there was anything to import. An unreadable
// ticket or a failed fetch is logged and the loop goes on; a failed application ends the import
// with an error.
std::expected<domain::Client, AppError> MeasuringTickets::ImportMeasuringTickets() {
  namespace d = detail_measuring_tickets;
  // One import at a time over every server process on the database: the
  // cursor is read, the tickets applied and the cursor written under the lock.
  auto turn = locks_.Hold(d::kImportLock, "measuring-ticket import is busy", d::kImportLockWaitSeconds);
  if (!turn) {
    vdlog::plain::Println("Error getting KPDC sync state:", turn.error().message);
    return std::unexpected(AppError{"Failed to get sync state", 500});
  }
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(Logged400(company.error().message));
  domain::Client own = Clients::CompanyAsClient(*company);

  auto token = administration_.GetKpdcToken();
  if (!token) {
    vdlog::plain::Println("Error getting KPDC token:", token.error().message);
    return std::unexpected(AppError{"Failed to retrieve token", 500});
  }
  auto state = administration_.GetKpdcSyncState(domain::kMeasuringTicketEndpoint);
  if (!state) {
    vdlog::plain::Println("Error getting KPDC sync state:", state.error().message);
    return std::unexpected(AppError{"Failed to get sync state", 500});
  }
  const std::int64_t last = state->LastDocID;
  std::string date_from;
  // A cursor of 0 means that no position is stored yet, and the list would start from the first
  // document. The day of the oldest unprocessed route limits it; when that day cannot be read or
  // there is none, the fetch runs without a limit.
  if (last == 0) {
    auto oldest = routes_.GetOldestUnprocessedRouteDate();
    if (!oldest) {
      vdlog::plain::Println("Error getting oldest unprocessed route date:", oldest.error().message);
    } else if (*oldest > 0) {
      date_from = d::utcDay(*oldest);
      vdlog::plain::Println(
          text::format("First KPDC sync: using date_from=%s based on oldest unprocessed route", date_from));
    }
  }
  auto documents = GetKpdcNewMeasuringTickets(last, token->Token, date_from);
  if (!documents) {
    vdlog::plain::Println("Error fetching new KPDC measuring tickets:", documents.error());
    return std::unexpected(AppError{"Failed to fetch KPDC documents", 500});
  }
  if (documents->empty()) return own;

  auto unprocessed = routes_.GetUnprocessedRoutesFeedback();
  if (!unprocessed) return std::unexpected(Logged400(unprocessed.error().message));
  std::map<std::string, domain::FeedbackRoute, std::less<>> by_invoice;
  // When two routes share an invoice number, the later one in the list replaces the earlier one.
  for (domain::FeedbackRoute& f : *unprocessed) by_invoice[f.InvoiceNR] = std::move(f);

  // The cursor passes the tickets handled; it stops before the first ticket
  // whose exchange failed, so that the next import fetches that one again.
  std::int64_t cursor = last;
  // Once set it stays set for the rest of the run. With a cursor of 10 and documents 11, 12 and
  // 13, a failed fetch of 12 leaves the cursor at 11, though 13 is still processed; the next
  // import asks for ids above 11 and gets both 12 and 13 again.
  bool held = false;
  for (const domain::KpdcDocument& doc : *documents) {
    std::expected<void, std::string> applied;
    // The result says whether the cursor may pass this document; whether the application succeeded
    // is kept apart in applied, which starts as a success and so stays one on the early returns.
    const bool passed = [&] {
      auto found = by_invoice.find(doc.InvoiceNR);
      if (found == by_invoice.end()) {
        vdlog::plain::Println(
            text::format("No unprocessed route for MeasuringTicket %d (invoice=%s), skipping", doc.ID, doc.InvoiceNR));
        // Counts as handled, so a document that matches no route does not hold the cursor back.
        return true;
      }
      const std::string& cargo_id = found->second.RouteCargoID;
      vdlog::plain::Println(text::format("Processing MeasuringTicket %d for invoice=%s RouteCargoID=%s", doc.ID,
                                         doc.InvoiceNR, cargo_id));
      auto lines = getKpdcMeasuringTicket(doc.ID, token->Token);
      if (!lines) {
        vdlog::plain::Println(text::format("Error fetching MeasuringTicket %d: %v", doc.ID, lines.error().message));
        // True only for an answer that came but could not be read. Other failures hold the cursor,
        // so that the ticket is asked for again.
        return lines.error().status == 200;
      }
      if (lines->empty()) {
        vdlog::plain::Println(text::format("No assortments found for MeasuringTicket %d", doc.ID));
        return true;
      }
      std::vector<domain::TpAnswer> answers;
      for (const domain::MeasuredLine& line : *lines) {
        auto quantity = line.find("quantity");
        const std::string quantity_text = quantity == line.end() ? std::string() : quantity->second;
        // Starts as an error so that a missing or empty quantity is skipped; number() alone would
        // read empty text as 0.
        std::expected<double, std::string> amount = std::unexpected(std::string("empty quantity"));
        if (!quantity_text.empty()) amount = d::number(quantity_text);
        if (!amount) {
          vdlog::plain::Println(
              text::format("Failed to parse quantity for MeasuringTicket %d: %v", doc.ID, amount.error()));
          // Drops this line only; the ticket is still applied with the remaining ones.
          continue;
        }
        domain::TpAnswer a;
        auto code = line.find("papinet_code");
        if (code != line.end()) a.PapinetCode = code->second;
        a.Amount = *amount;
        answers.push_back(std::move(a));
      }
      const auto at = domain::ParseKpdcTime(doc.Date);
      // A date that does not parse does not stop the ticket; it is applied with 0.
      const std::int64_t ticket_date = at ? at->time_since_epoch().count() : 0;
      applied = ApplyKpdcMeasuringTicket(cargo_id, ticket_date, std::move(answers));
      return true;
    }();
    if (!applied) {
      vdlog::plain::Println(text::format("Error applying MeasuringTicket %d: %v", doc.ID, applied.error()));
      // Leaves before the cursor is written. Tickets applied earlier in this run stay applied, and
      // the next import lists the documents from the old cursor again.
      return std::unexpected(AppError{"Failed to apply measuring ticket", 500});
    }
    if (!passed) held = true;
    if (!held) cursor = std::max(cursor, doc.ID);
  }
  // Written once, after the loop, and only when it moved. A failed write is just logged, since the
  // next import then merely starts from the old position.
  if (cursor > last) {
    if (auto r = administration_.UpsertKpdcSyncState(domain::kMeasuringTicketEndpoint, cursor); !r) {
      vdlog::plain::Println(text::format("Failed to update sync state to %d: %v", cursor, r.error().message));
    }
  }
  return own;
}

// The departments the feedback is narrowed to. No value means no narrowing and is not the same as
// an empty set, which would leave only the entries keptByDepartments cannot place here.
std::expected<std::optional<MeasuringTickets::Departments>, AppError> MeasuringTickets::FeedbackDepartments(
    const domain::User& user) {
  if (user.Role == "system_admin") return std::nullopt;
  auto links = departments_.GetUserDepartments(user.ID);
  if (!links) {
    vdlog::plain::Println("GetUserDepartments error:", links.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  // A user linked to no department sees the whole list, as a system_admin does.
  if (links->empty()) return std::nullopt;
  Departments allowed;
  for (const auto& l : *links) allowed.insert(l.DepartmentID);
  return allowed;
}

// Opens the store's list and narrows it batch by batch as the rows are read. An error can
// therefore come from this call or from a later batch; both are logged and carry the same 400
// answer.
std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> MeasuringTickets::ListRoutesFeedback(
    const domain::Client& company, std::optional<std::int64_t> dateFrom, std::optional<std::int64_t> dateTo,
    const std::optional<Departments>& departments) {
  auto list = routes_.GetRoutesFeedback(company, dateFrom, dateTo);
  if (!list) {
    vdlog::plain::Println("GetRoutesFeedback error:", list.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return utils::mapBatches<domain::FeedbackRoute, AppError>(
      std::move(*list),
      [this, departments](store::Result<std::vector<domain::FeedbackRoute>>&& batch)
          -> std::expected<std::vector<domain::FeedbackRoute>, AppError> {
        if (!batch) {
          vdlog::plain::Println("GetRoutesFeedback error:", batch.error().message);
          return std::unexpected(AppError{std::string(kBadRequestText), 400});
        }
        if (!departments) return std::move(*batch);
        return keptByDepartments(*departments, std::move(*batch));
      });
}

// Keeps, in their order, the entries whose department is allowed: for warehouse cargo the
// department of the destination's client, for other cargo that of the logyard's source. Entries
// that cannot be found here are kept as well. The kept entries are moved out of feedback.
std::expected<std::vector<domain::FeedbackRoute>, AppError> MeasuringTickets::keptByDepartments(
    const Departments& allowed, std::vector<domain::FeedbackRoute>&& feedback) {
  // The warehouse clients, logyards and sources of the batch's entries, each
  // read once in a few statements; a read that fails counts for each of its ids.
  std::vector<domain::StockPair> pairs;
  std::vector<std::string> logyard_ids;
  for (const domain::FeedbackRoute& f : feedback) {
    // This value in LogyardID is a marker and not the id of a logyard, so it must not reach the
    // logyard read.
    if (f.LogyardID == domain::kWarehouseCargo) {
      pairs.push_back({f.WarehouseID, f.WarehouseClientID});
    } else {
      logyard_ids.push_back(f.LogyardID);
    }
  }
  std::map<domain::StockPair, domain::DestinationClient> clients;
  if (!pairs.empty()) {
    auto read = destinations_.GetDestinationClientsOfPairs(pairs);
    if (!read) {
      vdlog::plain::Println("GetDestinationClientByDestiantioAndClientID failed:", read.error().message);
      // Without the clients the whole batch fails, unlike a failed read of logyards or sources,
      // which costs only the entries that need it.
      return std::unexpected(AppError{std::string(kBadRequestText), 400});
    }
    // The first of a pair is the one the read of one pair gives.
    for (auto& c : *read) clients.try_emplace(domain::StockPair{c.DestinationID, c.ClientID}, std::move(c));
  }
  // Both start as successful and empty, so that a batch of warehouse cargo alone makes no read and
  // is not taken for a failed one.
  store::Result<store::ByID<domain::SourceLogyard>> logyards = store::ByID<domain::SourceLogyard>{};
  store::Result<store::ByID<domain::Source>> sources = store::ByID<domain::Source>{};
  if (!logyard_ids.empty()) logyards = sources_.GetLogyardsByIDs(logyard_ids);
  // Sources are read only for logyards that were found. After a failed logyard read they stay
  // empty, which does no harm because the loop tests logyards first.
  if (logyards && !logyards->empty()) {
    std::vector<std::string> source_ids;
    for (const auto& [id, logyard] : *logyards) source_ids.push_back(logyard.SourceID);
    sources = sources_.GetSourcesByIDs(source_ids);
  }

  std::vector<domain::FeedbackRoute> kept;
  for (domain::FeedbackRoute& f : feedback) {
    if (f.LogyardID == domain::kWarehouseCargo) {
      auto client = clients.find({f.WarehouseID, f.WarehouseClientID});
      if (client == clients.end()) {
        vdlog::plain::Println("No destination_client found → adding route (different federation likely)");
        kept.push_back(std::move(f));
      } else if (allowed.contains(client->second.DepartmentID)) {
        kept.push_back(std::move(f));
      }
      continue;
    }
    // The logyard or its source not held here: the cargo of a peer, kept;
    // another failure drops the entry.
    auto peers = [&] {
      vdlog::plain::Println("No source found → adding route (other federation likely)");
      kept.push_back(std::move(f));
    };
    // Tested for each entry before the lookup, as the result holds no map after a failed read. The
    // same goes for sources below, which matter only once the logyard is found.
    if (!logyards) {
      vdlog::plain::Println("GetLogyardByID failed:", logyards.error().message);
      continue;
    }
    auto logyard = logyards->find(f.LogyardID);
    if (logyard == logyards->end()) {
      peers();
      continue;
    }
    if (!sources) {
      vdlog::plain::Println("GetSourceByID failed:", sources.error().message);
      continue;
    }
    auto source = sources->find(logyard->second.SourceID);
    if (source == sources->end()) {
      peers();
      continue;
    }
    // An entry whose source is held here but belongs to another department is left out without a
    // log line.
    if (allowed.contains(source->second.Department)) kept.push_back(std::move(f));
  }
  return kept;
}

}  // namespace vd::app
