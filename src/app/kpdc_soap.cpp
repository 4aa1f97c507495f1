// papiNet documents over the KPDC service's SOAP endpoint: the three senders
// and the DeliveryMessage fragments.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "app/kpdc.hpp"
#include "app/kpdc_xml.hpp"
#include "platform/text/format.hpp"
#include "platform/text/template.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_kpdc_soap {

// What sets the three senders apart.
struct Sender {
  // Read only for the start lines, so it shows up just for a sender whose start_lines is true.
  std::string_view name;
  std::string_view action;      // appended to the SOAP address
  std::string_view id_element;  // Body > this element holds the id
  // Printed ahead of the answer's body for every 2xx answer, before the body is parsed.
  std::string_view body_label;
  std::string_view id_label;
  bool fault_prefixed;   // the fault's text as "fault: <text>"
  bool start_lines;      // the payload written to standard output first
  bool stdout_failures;  // request, read and parse failures on standard output, else the logger
};

// The three flags at the end read, in field order: a fault is returned bare, the payload is echoed
// first, and failures go to standard output.
constexpr Sender kDeliveryInstruction{"CreateDeliveryInstruction",
                                      "#storeDeliveryInstruction",
                                      "DeliveryInstructionId",
                                      "Response body: !!!!",
                                      "DeliveryInstructionID:",
                                      false,
                                      true,
                                      true};
// Behaves as the delivery instruction does, except that the payload is not echoed before sending.
constexpr Sender kDeliveryMessage{"CreateDeliveryMessage",
                                  "#storeDeliveryMessage",
                                  "DeliveryMessageId",
                                  "Response body: !!!!",
                                  "DeliveryMessageID:",
                                  false,
                                  false,
                                  true};
// The ShipmentStatus has no action of its own at the service.
constexpr Sender kShipmentStatus{"CreateShipmentStatus",
                                 "#storeDeliveryInstruction",
                                 "ShipmentStatusId",
                                 "Response body:",
                                 "ShipmentStatusId:",
                                 true,
                                 false,
                                 false};

// "<label> <cause>" on standard output or through the logger, as the sender says.
void failureLine(const Sender& s, std::string_view label, std::string_view cause) {
  if (s.stdout_failures) {
    StdoutLine(std::string(label) + " " + std::string(cause));
  } else {
    vdlog::plain::Println(label, cause);
  }
}

// The direct child element with this local name, whatever its prefix.
pugi::xml_node child(pugi::xml_node parent, std::string_view local) {
  // A null parent has no children in pugixml, so the loop simply does not run. This lets look-ups
  // be nested, as send does for Body, Fault and faultstring, without testing each level.
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && kpdc_xml::localName(n.name()) == local) return n;
  // The null node tests as false and yields empty text, which callers take as "not there".
  return {};
}

// Returns the id the service gave the document, or an error text. The checks run in a fixed order:
// transport failure, HTTP status, XML parse, SOAP fault, then the id. Each later step relies on
// the earlier ones having passed.
std::expected<std::string, std::string> send(const Kpdc& k, const Sender& s, std::string_view token,
                                             std::string_view payload) {
  using vdlog::plain::Printf;
  using vdlog::plain::Println;
  if (s.start_lines) {
    StdoutLine(text::format("=== Starting %s ===", s.name));
    StdoutLine(text::format("Payload length: %d", payload.size()));
    StdoutLine("Payload content:");
    StdoutLine(payload);
  }
  const KpdcClient kpdc = k.Client();
  KpdcRequest request{.call = KpdcCall::Soap, .token = std::string(token), .body = std::string(payload)};
  // The header value is the SOAP address itself with the sender's action as a fragment, so it
  // follows the configured address.
  request.headers.push_back({"SOAPAction", kpdc.address(KpdcCall::Soap) + std::string(s.action)});
  auto answer = kpdc.send(request);

  // Both branches below either set this or return, so the range checks never see the 0.
  long status = 0;
  std::string body;
  if (answer) {
    status = answer->status;
    // Masking comes before any logging or parsing, so the logged body, a fault text and the id are
    // all taken from the masked copy.
    body = MaskedSecret(std::move(answer->body), token);
  } else {
    const httpclient::Error& e = answer.error();
    // Tested before the status, because a request that could not be built is reported with its own
    // label.
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      failureLine(s, "Error creating request:", e.message);
      return std::unexpected(e.message);
    }
    // With no status there was no usable answer at all, which separates a failed send from a body
    // that broke off.
    if (e.status == 0) {
      failureLine(s, "Error sending request:", e.message);
      return std::unexpected(e.message);
    }
    status = e.status;  // an answer came, but its body could not be read whole
    // Only a success needs its body. For example, a 503 with a broken body falls through with an
    // empty body and is reported as "server error: 503", while a 200 stops here with the read
    // error.
    if (status >= 200 && status <= 299) {
      failureLine(s, "Error reading response:", e.message);
      return std::unexpected(e.message);
    }
  }
  // A SOAP fault delivered with status 500 ends here as "server error: 500". Its faultstring is
  // not extracted, though the body is logged.
  if (status >= 500 && status <= 599) {
    Printf("HTTP %d (server error). Body:\n%s", status, body);
    return std::unexpected(text::format("server error: %d", status));
  }
  // What is left outside 2xx, such as a redirect or a 404, which gives "non-success response:
  // 404".
  if (status < 200 || status > 299) {
    Printf("HTTP %d (non-success). Body:\n%s", status, body);
    return std::unexpected(text::format("non-success response: %d", status));
  }
  // Logged before parsing, so that a body which turns out not to be XML can still be seen.
  Println(s.body_label, body);

  pugi::xml_document doc;
  // parse_ws_pcdata keeps text nodes made only of white space, which the default drops. An element
  // holding a single blank thus reads as " " and counts as not empty in the checks below. An empty
  // body fails to parse, as it has no document element.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  // The root element is taken as the envelope without checking its name; only its direct child
  // Body matters.
  const pugi::xml_node soap_body = parsed ? child(doc.document_element(), "Body") : pugi::xml_node();
  if (parsed) {
    // A missing Body, Fault or faultstring gives empty text here, which means no fault was
    // reported.
    const std::string fault = kpdc_xml::chardata(child(child(soap_body, "Fault"), "faultstring"));
    if (!fault.empty()) {
      // The bare form returns without a log line of its own; the body, fault included, has already
      // been logged above.
      if (!s.fault_prefixed) return std::unexpected(fault);
      Println("Fault response:", fault);
      return std::unexpected("fault: " + fault);
    }
  } else {
    failureLine(s, "Error parsing successful response:", parsed.description());
    return std::unexpected(std::string(parsed.description()));
  }
  // The id element must sit directly under Body; one nested deeper is not found.
  std::string id = kpdc_xml::chardata(child(soap_body, s.id_element));
  // Covers a missing Body, a missing id element and one without text of its own.
  if (id.empty()) return std::unexpected(std::string("unexpected response format"));
  Println(s.id_label, id);
  return id;
}

// Every inserted text: & < > " ' become character references.
std::string escaped(std::string_view text) { return text::EscapeHtml(text); }

// Pads to at least two digits: 7 gives "07", 12 stays "12". The buffer has room for any int, sign
// included.
std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// The three parties of a header that carry a global id and a placeholder name.
std::string party(std::string_view element, std::string_view type, std::string_view global_id,
                  std::string_view contacts) {
  // Element and type go in unescaped, so they must be plain literals. The contacts must be
  // finished XML lines, as contact() builds them, or empty; only the global id is escaped.
  return "\t\t\t\t<ns1:" + std::string(element) + " PartyType=\"" + std::string(type) + "\">\n" +
         "\t\t\t\t\t<ns1:PartyIdentifier PartyIdentifierType=\"papiNetGlobalPartyIdentifier\">" + escaped(global_id) +
         "</ns1:PartyIdentifier>\n" +
         "\t\t\t\t\t<ns1:NameAddress>\n\t\t\t\t\t\t<ns1:Name1>_</ns1:Name1>\n\t\t\t\t\t</ns1:NameAddress>\n" +
         std::string(contacts) + "\t\t\t\t</ns1:" + std::string(element) + ">\n";
}

std::string contact(std::string_view type, std::string_view name) {
  return "\t\t\t\t\t<ns1:CommonContact ContactType=\"" + std::string(type) + "\">\n\t\t\t\t\t\t<ns1:ContactName>" +
         escaped(name) + "</ns1:ContactName>\n\t\t\t\t\t</ns1:CommonContact>\n";
}

// As in contact(), the type is inserted as it stands and only the value is escaped.
std::string reference(std::string_view type, std::string_view value) {
  return "\t\t\t\t<ns1:DeliveryMessageReference DeliveryMessageReferenceType=\"" + std::string(type) + "\">" +
         escaped(value) + "</ns1:DeliveryMessageReference>\n";
}

}  // namespace detail_kpdc_soap

std::expected<std::string, std::string> Kpdc::CreateDeliveryInstruction(std::string_view token,
                                                                        std::string_view payload) {
  return detail_kpdc_soap::send(*this, detail_kpdc_soap::kDeliveryInstruction, token, payload);
}

std::expected<std::string, std::string> Kpdc::CreateDeliveryMessage(std::string_view token, std::string_view payload) {
  return detail_kpdc_soap::send(*this, detail_kpdc_soap::kDeliveryMessage, token, payload);
}

std::expected<std::string, std::string> Kpdc::CreateShipmentStatus(std::string_view token, std::string_view payload) {
  return detail_kpdc_soap::send(*this, detail_kpdc_soap::kShipmentStatus, token, payload);
}

// Builds one line item that can be appended after the header or another item. The certificates
// must already be well-formed XML, since they are inserted unescaped, while papinetCode is escaped
// here.
std::string Kpdc::GenerateDeliveryMessageLineItem(std::int64_t number, double amount, std::string_view papinetCode,
                                                  std::string_view certificates) {
  using detail_kpdc_soap::escaped;
  char value[64];
  // Rounds to three decimals, so 12.34567 becomes "12.346". The decimal mark follows the C locale
  // in force.
  std::snprintf(value, sizeof value, "%.3f", amount);
  // One placeholder line serves origin, destination and consumption alike.
  const std::string country = "\t\t<ns1:Country>_</ns1:Country>\n";
  return "\n\t<ns1:DeliveryMessageLineItem InstructionByType=\"ByProduct\">\n"
         "\t<ns1:DeliveryMessageLineItemNumber>" +
         std::to_string(number) +
         "</ns1:DeliveryMessageLineItemNumber>\n"
         "\t<ns1:PurchaseOrderInformation></ns1:PurchaseOrderInformation>\n"
         "\t<ns1:Product>\n"
         "\t\t<ns1:ProductIdentifier ProductIdentifierType=\"CatalogueNumber\" Agency=\"Other\">" +
         escaped(papinetCode) +
         "</ns1:ProductIdentifier>\n"
         "\t\t<ns1:ProductDescription>_</ns1:ProductDescription>\n"
         "\t\t<ns1:ForestWood ForestWoodType=\"Unspecified\">\n\t\t\t" +
         std::string(certificates) +
         "\n\t\t</ns1:ForestWood>\n"
         "\t</ns1:Product>\n"
         "\t<ns1:Quantity QuantityType=\"Volume\">\n"
         "\t\t<ns1:Value UOM=\"CubicMeter\">" +
         value +
         "</ns1:Value>\n"
         "\t</ns1:Quantity>\n"
         "\t<ns1:CountryOfOrigin>\n" +
         country +
         "\t</ns1:CountryOfOrigin>\n"
         "\t<ns1:CountryOfDestination>\n" +
         country +
         "\t</ns1:CountryOfDestination>\n"
         "\t<ns1:CountryOfConsumption>\n" +
         country +
         "\t</ns1:CountryOfConsumption>\n"
         "\t</ns1:DeliveryMessageLineItem>\n\t";
}

// Builds the opening of the document. Envelope, Body, DeliveryMessage and DeliveryMessageHeader
// are all still open at the end, so the text that follows must close them in reverse order.
std::string Kpdc::GenerateDeliveryMessageHeader(std::string_view status, std::string_view invoiceNR,
                                                std::string_view routeNumber, std::string_view matrix,
                                                std::string_view federationGlobalID, std::string_view supplierGlobalID,
                                                std::string_view customerGlobalID, std::string_view userNamestring,
                                                std::string_view driverNamestring, std::int64_t sequenceNr,
                                                std::int64_t invoiceYear, std::chrono::system_clock::time_point at) {
  namespace d = detail_kpdc_soap;
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Date and time are those of the server's time zone. localtime_r fills the caller's own struct,
  // so concurrent calls do not share a buffer.
  localtime_r(&t, &local);
  // For year 2024, invoice "15", route "3" and sequence 2 this gives "2024-DM-15-3-2". The year is
  // the invoice's and may differ from that of the message date.
  const std::string message_number = text::format("%d-DM-%s-%s-%d", invoiceYear, invoiceNR, routeNumber, sequenceNr);
  // Leaves the sequence out, giving "2024-DI-15-3" for the same input, so all messages of one
  // invoice and route refer to the same instruction number.
  const std::string instruction_number = text::format("%d-DI-%s-%s", invoiceYear, invoiceNR, routeNumber);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets: 124 and 0 become 2024 and "01".
  // The federation's id fills three places: the Author reference, the sender and the receiver.
  // User and driver appear as the sender's contacts.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
         std::string(kSoapEnvelopeNamespace) + "\" xmlns:ns1=\"" + std::string(kPapiNetNamespace) +
         "\">\n"
         "\t<SOAP-ENV:Body>\n"
         "\t\t<ns1:DeliveryMessage DeliveryMessageType=\"DeliveryMessage\" DeliveryMessageStatusType=\"" +
         d::escaped(status) +
         "\" Reissued=\"No\" Language=\"lat\">\n"
         "\t\t\t<ns1:DeliveryMessageHeader>\n"
         "\t\t\t\t<ns1:DeliveryMessageNumber>" +
         d::escaped(message_number) +
         "</ns1:DeliveryMessageNumber>\n"
         "\t\t\t\t<ns1:TransactionHistoryNumber>1</ns1:TransactionHistoryNumber>\n"
         "\t\t\t\t<ns1:DeliveryMessageDate>\n"
         "\t\t\t\t\t<ns1:Date>\n"
         "\t\t\t\t\t\t<ns1:Year>" +
         std::to_string(local.tm_year + 1900) +
         "</ns1:Year>\n"
         "\t\t\t\t\t\t<ns1:Month>" +
         d::twoDigits(local.tm_mon + 1) +
         "</ns1:Month>\n"
         "\t\t\t\t\t\t<ns1:Day>" +
         d::twoDigits(local.tm_mday) +
         "</ns1:Day>\n"
         "\t\t\t\t\t</ns1:Date>\n"
         "\t\t\t\t\t<ns1:Time>" +
         d::twoDigits(local.tm_hour) + ":" + d::twoDigits(local.tm_min) + ":" + d::twoDigits(local.tm_sec) +
         "</ns1:Time>\n"
         "\t\t\t\t</ns1:DeliveryMessageDate>\n" +
         d::reference("ContractNumber", matrix) + d::reference("InvoiceNumber", invoiceNR) +
         d::reference("DeliveryInstructionSequenceNumber", std::to_string(sequenceNr)) +
         d::reference("DeliveryInstructionNumber", instruction_number) + d::reference("Author", federationGlobalID) +
         d::party("OtherParty", "Supplier", supplierGlobalID, d::contact("AccountManager", "_")) +
         d::party("OtherParty", "Buyer", customerGlobalID, d::contact("AccountManager", "_")) +
         d::party("SenderParty", "Other", federationGlobalID,
                  d::contact("TransportPlanner", userNamestring) + d::contact("TransportVehicle", driverNamestring)) +
         d::party("ReceiverParty", "Other", federationGlobalID, "") + "\n";
}

}  // namespace vd::app
