// The waybill number of one cargo: drawn here from the series of the origin's
// department, or asked of the peer that owns the origin. The departments'
// series and the company-wide settings: listings (with the peers') and edits.

#include <string>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::api {

void API::generateInvoiceNumber(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<domain::GenerateInvoiceNumberRequest>(w, r);
  if (!body) return;
  if (!cargoRouteOpen(w, body->CargoID)) return;

  auto token = app.Store.Federation->GetAccessToken();
  if (!token) return writeError(w, token.error().message, 400);
  // Without a federation identity no peer row counts as this server's own.
  const std::string server_id = *token ? (*token)->ID : std::string();

  // The origin comes from the stored cargo, never from the body: the body
  // could name another department's logyard or warehouse.
  auto cargo = app.Store.Routes->GetRouteCargoByID(body->CargoID);
  if (!cargo) {
    vdlog::plain::Println(cargo.error().message);
    return writeError(w, domain::kInvoiceNumberNotIssued, 400);
  }
  const std::string& logyard_id = cargo->LogyardID;
  const std::string& warehouse_id = cargo->WarehouseID;
  const std::string& client_id = cargo->WarehouseClientID;

  auto peer = app.Store.Routes->IsFederationInvoice(logyard_id, warehouse_id, server_id, body->CargoID);
  if (!peer) {
    vdlog::plain::Println(peer.error().message);
    return writeError(w, domain::kInvoiceNumberNotIssued, 400);
  }

  if (peer->empty()) {
    vdlog::plain::Println("Issuing the waybill number locally for cargo", body->CargoID);
    auto number = app.Store.Routes->UpdateInvoiceNumber(body->CargoID, logyard_id, server_id, warehouse_id,
                                                        client_id);
    if (!number) {
      vdlog::plain::Println(number.error().message);
      return writeError(w, domain::kInvoiceNumberNotIssued, 400);
    }
    return writeJSON(w, *number);
  }

  vdlog::plain::Println("Asking federation server", *peer, "for the waybill number of cargo", body->CargoID);
  // The body's texts, with the origin the ownership was tested on: a client
  // the cargo does not name (logyard cargo) is the body's.
  const domain::InvoiceNumberRequest request{body->CargoID, logyard_id, warehouse_id,
                                             client_id.empty() ? body->ClientID : client_id, *peer};
  auto server = app.Store.Administration->GetFederationServerByID(*peer);
  if (!server) {
    vdlog::plain::Println(server.error().message);
    return writeError(w, kBadRequest, 400);
  }
  auto posted = PostFederationData("api/federation/invoice-number", request, server->LocalServerID);
  if (!posted) {
    vdlog::plain::Println(posted.error());
    return writeError(w, kBadRequest, 400);
  }
  if (posted->Response.empty()) return writeError(w, "No response data", 500);
  domain::FederationInvoiceResponse answer;
  if (auto decoded = json::decode(posted->Response, answer); !decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, "Failed to parse response data", 500);
  }
  vdlog::plain::Println("Waybill number received from federation server", *peer, ":", answer.Invoice);
  if (auto stored = app.Store.Routes->AddInvoiceNumberToCargo(body->CargoID, answer.Invoice); !stored) {
    vdlog::plain::Println(stored.error().message);
    return writeError(w, domain::kInvoiceNumberNotIssued, 400);
  }
  writeJSON(w, answer.Invoice);
}

// ---- Series and settings

void API::getInvoiceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewInvoiceNumbering)) return;
  auto settings = app.GetInvoiceSettings();
  if (!settings) return writeError(w, settings.error());
  writeJSON(w, *settings);
}

std::expected<std::vector<domain::InvoiceNumbering>, app::AppError> API::pullPeersInvoiceNumbering() {
  // The peers' rows are not stored: without their answers there is nothing to show.
  auto answers = GetFederationData("api/federation/invoice-numbering/get", {}, WhenBusy::Refuse);
  if (!answers) return std::unexpected(app::PullRefusedAnswer(answers.error()));
  std::vector<domain::InvoiceNumbering> rows;
  for (const auto& answer : *answers) {
    domain::InvoiceNumberingAnswer listing;
    if (auto decoded = json::decode(answer.Response, listing); !decoded) {
      vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
      return std::unexpected(app::AppError{"Failed to parse response data", 500});
    }
    for (auto& row : listing.Rows) rows.push_back(std::move(row));
  }
  return rows;
}

void API::getInvoiceNumbering(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewInvoiceNumbering)) return;
  auto own = app.GetOwnInvoiceNumbering();
  if (!own) return writeError(w, own.error());
  auto peers = pullPeersInvoiceNumbering();
  if (!peers) return writeError(w, peers.error());
  for (auto& row : *peers) own->Rows.push_back(std::move(row));
  writeJSON(w, own->Rows);
}

void API::getInvoiceNumberingBySourceID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewInvoiceNumbering)) return;
  auto series = app.GetInvoiceNumberingBySourceID(r.pathValue("id"), r.pathValue("clientType"));
  if (!series) return writeError(w, series.error());
  writeJSON(w, *series);
}

void API::updateInvoiceSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateInvoiceNumbering)) return;
  auto body = decodeBody<domain::InvoiceSettings>(w, r);
  if (!body) return;
  if (auto done = app.UpdateInvoiceSettings(*body); !done) return writeError(w, done.error());
  writeJsonText(w, std::string_view("null"));
}

void API::updateInvoiceNumberingSettings(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateInvoiceNumbering)) return;
  auto body = decodeBody<domain::InvoiceNumbering>(w, r);
  if (!body) return;
  if (auto done = app.UpdateInvoiceNumberingSettings(*body); !done) return writeError(w, done.error());
  writeJsonText(w, std::string_view("null"));
}

void addWaybillNumbersBindings(BindingMap& m) {
  m["generateInvoiceNumber"] = &API::generateInvoiceNumber;
  m["getInvoiceSettings"] = &API::getInvoiceSettings;
  m["getInvoiceNumbering"] = &API::getInvoiceNumbering;
  m["getInvoiceNumberingBySourceID"] = &API::getInvoiceNumberingBySourceID;
  m["updateInvoiceSettings"] = &API::updateInvoiceSettings;
  m["updateInvoiceNumberingSettings"] = &API::updateInvoiceNumberingSettings;
}

}  // namespace vd::api
