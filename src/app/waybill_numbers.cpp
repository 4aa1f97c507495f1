// The waybill number of one cargo: drawn here from the series of the origin's
// department, or asked of the peer that owns the origin. Waybill number
// series and the company-wide settings: the listings (with the peers') with
// the departments that name the series, and the two edits.

#include <string>
#include <utility>
#include <vector>

#include "app/waybill_numbers.hpp"

#include "app/departments.hpp"
#include "app/federation_pull.hpp"
#include "app/route_patch.hpp"
#include "app/settings.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/department_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"

namespace vd::app {

// Keeps references only, so all seven collaborators must outlive this object.
WaybillNumbers::WaybillNumbers(store::DepartmentStore& departments, store::AdministrationStore& administration,
                               store::RouteStore& routes, store::FederationStore& federation, Settings& settings,
                               FederationPull& peers, RoutePatch& route_patch)
    : departments_(departments),
      administration_(administration),
      routes_(routes),
      federation_(federation),
      settings_(settings),
      peers_(peers),
      route_patch_(route_patch) {}

std::expected<std::string, AppError> WaybillNumbers::GenerateInvoiceNumber(
    const domain::GenerateInvoiceNumberRequest& request) {
  // The cause goes to the log alone; the caller sees one fixed text with 400, whichever of the
  // reads, the draw or the store went wrong.
  auto not_issued = [](const std::string& cause) {
    vdlog::plain::Println(cause);
    return std::unexpected(AppError{std::string(domain::kInvoiceNumberNotIssued), 400});
  };
  // Tested before anything else, so a closed route neither draws a number from a series nor sends
  // a request to a peer.
  if (auto open = route_patch_.CargoRouteOpen(request.CargoID); !open) return std::unexpected(open.error());

  // Two outcomes are kept apart here: a failed read ends the request with the read's own text,
  // while a read that finds no token goes on with an empty server_id.
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(AppError{token.error().message, 400});
  // Without a federation identity no peer row counts as this server's own.
  const std::string server_id = *token ? (*token)->ID : std::string();

  // The origin comes from the stored cargo, never from the body: the body
  // could name another department's logyard or warehouse.
  auto cargo = routes_.GetRouteCargoByID(request.CargoID);
  if (!cargo) return not_issued(cargo.error().message);
  // These three refer into `cargo`, which stays alive and unchanged until the function returns.
  const std::string& logyard_id = cargo->LogyardID;
  const std::string& warehouse_id = cargo->WarehouseID;
  const std::string& client_id = cargo->WarehouseClientID;

  // The answer is the id of the peer that owns the origin, or an empty text when none does. That
  // one value picks the branch below and later names the server to ask.
  auto peer = routes_.IsFederationInvoice(logyard_id, warehouse_id, server_id, request.CargoID);
  if (!peer) return not_issued(peer.error().message);

  if (peer->empty()) {
    vdlog::plain::Println("Issuing the waybill number locally for cargo", request.CargoID);
    // This branch returns straight after the call; AddInvoiceNumberToCargo is needed only for a
    // number that came from a peer.
    auto number = routes_.UpdateInvoiceNumber(request.CargoID, logyard_id, server_id, warehouse_id, client_id);
    if (!number) return not_issued(number.error().message);
    return std::move(*number);
  }

  vdlog::plain::Println("Asking federation server", *peer, "for the waybill number of cargo", request.CargoID);
  // The body's texts, with the origin the ownership was tested on: a client
  // the cargo does not name (logyard cargo) is the body's.
  const domain::InvoiceNumberRequest asked{request.CargoID, logyard_id, warehouse_id,
                                           client_id.empty() ? request.ClientID : client_id, *peer};
  // The ownership test gives only an id. The peer's record supplies LocalServerID, which the post
  // needs to reach its server, so the record is read before anything is sent.
  auto server = administration_.GetFederationServerByID(*peer);
  if (!server) return std::unexpected(Logged400(server.error().message));
  auto posted = peers_.PostFederationData("api/federation/invoice-number", asked, server->LocalServerID);
  if (!posted) return std::unexpected(Logged400(posted.error()));
  // An empty response is caught before decoding so that it gets its own text; both cases answer
  // 500, but "No response data" tells a silent peer from one whose answer cannot be read.
  if (posted->Response.empty()) return std::unexpected(AppError{"No response data", 500});
  domain::FederationInvoiceResponse answer;
  if (auto decoded = json::decode(posted->Response, answer); !decoded) {
    vdlog::plain::Println(decoded.error());
    return std::unexpected(AppError{"Failed to parse response data", 500});
  }
  vdlog::plain::Println("Waybill number received from federation server", *peer, ":", answer.Invoice);
  // The number is stored before it is returned, so a caller that receives one can rely on the
  // store having accepted it for this cargo. If storing fails, the request ends as not issued even
  // though the peer has answered.
  if (auto stored = routes_.AddInvoiceNumberToCargo(request.CargoID, answer.Invoice); !stored) {
    return not_issued(stored.error().message);
  }
  // A member of a local object is not moved implicitly on return, so without std::move the text
  // would be copied.
  return std::move(answer.Invoice);
}

// Own rows come first and the peers' are appended. Two own rows and peers answering with three and
// one give six rows. A failure on either side fails the whole call, so a partial listing is never
// returned, and the peers are not asked when the own listing fails.
std::expected<std::vector<domain::InvoiceNumbering>, AppError> WaybillNumbers::GetInvoiceNumbering() {
  auto own = GetOwnInvoiceNumbering();
  if (!own) return std::unexpected(own.error());
  auto peers = pullPeersInvoiceNumbering();
  if (!peers) return std::unexpected(peers.error());
  for (auto& row : *peers) own->Rows.push_back(std::move(row));
  return std::move(own->Rows);
}

std::expected<std::vector<domain::InvoiceNumbering>, AppError> WaybillNumbers::pullPeersInvoiceNumbering() {
  // The peers' rows are not stored: without their answers there is nothing to show.
  auto answers = peers_.GetFederationData("api/federation/invoice-numbering/get", {}, WhenBusy::Refuse);
  if (!answers) return std::unexpected(PullRefusedAnswer(answers.error()));
  std::vector<domain::InvoiceNumbering> rows;
  // One undecodable answer ends the loop and drops the rows gathered from earlier peers. `listing`
  // is declared inside the loop, so each answer is decoded into a fresh object.
  for (const auto& answer : *answers) {
    domain::InvoiceNumberingAnswer listing;
    if (auto decoded = json::decode(answer.Response, listing); !decoded) {
      vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
      return std::unexpected(AppError{"Failed to parse response data", 500});
    }
    for (auto& row : listing.Rows) rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<domain::Department>, AppError> WaybillNumbers::SeriesDepartments(
    const domain::Company& company, bool with_deleted) {
  // `with_deleted` affects only this read; the peers' departments are read the same way for both
  // values.
  auto own = departments_.Get(with_deleted);
  if (!own) return std::unexpected(Logged400(own.error().message));
  auto peers = departments_.GetFederationDepartments();
  if (!peers) return std::unexpected(Logged400(peers.error().message));
  // Both reads have succeeded by now, so the list is extended in place and its order is fixed: own
  // departments, the company, then the peers'.
  own->push_back(Departments::CompanyDepartment(company));
  for (auto& d : *peers) own->push_back(std::move(d));
  return std::move(*own);
}

std::expected<WaybillNumbers::OwnInvoiceNumbering, AppError> WaybillNumbers::GetOwnInvoiceNumbering() {
  // The company is read first because both the department list and the series query depend on it.
  // Its failure is answered here without a log line, unlike the store failures below, which go
  // through Logged400.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  auto departments = SeriesDepartments(*company, false);
  if (!departments) return std::unexpected(departments.error());
  auto settings = administration_.GetInvoiceNumberingSettings();
  if (!settings) return std::unexpected(Logged400(settings.error().message));
  auto rows = administration_.GetInvoiceNumbering(*departments, settings->MotherDepartmentInvoices, company->ID);
  if (!rows) return std::unexpected(Logged400(rows.error().message));
  // The company is moved out only now, since company->ID was still needed for the query above.
  return OwnInvoiceNumbering{std::move(*company), std::move(*rows)};
}

std::expected<domain::InvoiceNumbering, AppError> WaybillNumbers::GetInvoiceNumberingBySourceID(
    std::string_view source_id, std::string_view client_type) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{"Bad request", 400});
  // Deleted departments are included here, unlike in the listing, so a series can still be matched
  // to a source whose department has since been deleted.
  auto departments = SeriesDepartments(*company, true);
  if (!departments) return std::unexpected(departments.error());
  auto series = administration_.GetInvoiceNumberingBySourceID(*departments, source_id, company->ID, client_type);
  if (!series) return std::unexpected(Logged400(series.error().message));
  return std::move(*series);
}

std::expected<domain::InvoiceSettings, AppError> WaybillNumbers::GetInvoiceSettings() {
  auto settings = administration_.GetInvoiceNumberingSettings();
  if (!settings) return std::unexpected(Logged400(settings.error().message));
  return std::move(*settings);
}

std::expected<void, AppError> WaybillNumbers::UpdateInvoiceSettings(const domain::InvoiceSettings& settings) {
  auto r = administration_.UpdateInvoiceSettings(settings);
  if (!r) return std::unexpected(Logged400(r.error().message));
  return {};
}

// A prefix held by another department is refused by the store, not here. The caller sees the same
// "Bad request" as for any other store failure; the reason is found only in the log.
std::expected<void, AppError> WaybillNumbers::UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series) {
  auto r = administration_.UpdateInvoiceNumberingSettings(series);
  if (!r) return std::unexpected(Logged400(r.error().message));
  return {};
}

}  // namespace vd::app
