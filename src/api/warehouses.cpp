// Warehouse stock handlers: incoming invoices and their lines, the stock
// balance (pulling a peer's invoices from the peers), the warehouse views.

#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/warehouses.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_warehouses_api {

constexpr std::string_view kParseFailure = "Failed to parse response data";
constexpr std::string_view kEudrNotStored = "Failed to update warehouse eudr";
constexpr std::string_view kRouteType = "route";

// What a pull answers when an answer failed: the first failure recorded
// by the store step, else a body that did not decode.
std::expected<void, app::AppError> pullFailure(const std::expected<std::vector<API::PullOutcome>, API::PullError>& outcomes,
                                               const std::optional<app::AppError>& failure) {
  if (!outcomes) return std::unexpected(app::PullRefusedAnswer(outcomes.error()));
  if (failure) return std::unexpected(*failure);
  for (const auto& outcome : *outcomes) {
    if (outcome.state != API::PullOutcome::State::Failed) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(app::AppError{std::string(kParseFailure), 500});
  }
  return {};
}

}  // namespace detail_warehouses_api

namespace dwh = detail_warehouses_api;

// ---- invoices

void API::createWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionCreateDestinationClients)) return;
  auto body = decodeBody<domain::WarehouseInvoiceRequest>(w, r);
  if (!body) return;
  auto invoice = app.CreateWarehouseInvoice(*body);
  if (!invoice) return writeError(w, invoice.error());
  writeJSON(w, *invoice);
}

void API::updateWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateDestinationClients)) return;
  domain::IncomingInvoice body;
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  auto invoice = app.UpdateWarehouseInvoice(body);
  if (!invoice) return writeError(w, invoice.error());
  writeJSON(w, *invoice);
}

void API::deleteWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionDeleteDestinationClients)) return;
  if (auto done = app.DeleteWarehouseInvoice(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::addWarehouseAssortmentData(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::Attribute>(w, r);
  if (!body) return;
  auto line = app.AddWarehouseAssortmentData(*body);
  if (!line) return writeError(w, line.error());
  writeJSON(w, *line);
}

void API::getWarehouseProductAttributes(http::ResponseWriter& w, http::Request&) {
  auto attributes = app.GetWarehouseProductAttributes();
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

// ---- stock balance

std::expected<std::vector<domain::IncomingInvoice>, app::AppError> API::pullWarehouseInvoices(
    std::string_view warehouse_id, std::string_view client_id) {
  const std::string endpoint =
      "api/federation/warehouse/" + PathSegment(warehouse_id) + "/client/" + PathSegment(client_id) +
      "/warehouse-invoices/get";
  std::vector<domain::IncomingInvoice> invoices;
  std::optional<app::AppError> failure;
  // The invoices are not stored: without the peers' answers there is nothing to show.
  PullOptions options;
  options.when_busy = WhenBusy::Refuse;
  auto outcomes = pullFromPeers(endpoint, [&](const PeerAnswer& a) -> std::expected<void, std::string> {
    if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
    domain::WarehouseInvoicesAnswer answer;
    if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
      vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
      failure = app::AppError{std::string(dwh::kParseFailure), 500};
      return std::unexpected(decoded.error());
    }
    if (auto stored = app.Store.Destinations->UpdateFederationWarehouseEudr(answer.EudrCodes, a.envelope.FederationID,
                                                                           a.envelope.FederationName);
        !stored) {
      vdlog::plain::Println(stored.error().message);
      failure = app::AppError{std::string(dwh::kEudrNotStored), 500};
      return std::unexpected(stored.error().message);
    }
    for (auto& invoice : answer.IncomingInvoices) invoices.push_back(std::move(invoice));
    return {};
  }, options);
  if (auto failed = dwh::pullFailure(outcomes, failure); !failed) return std::unexpected(failed.error());
  return invoices;
}

std::expected<std::vector<domain::Attribute>, app::AppError> API::pullWarehouseInvoiceLines(
    std::string_view invoice_id) {
  const std::string endpoint = "api/federation/warehouse-assortment/invoice/" + PathSegment(invoice_id);
  std::vector<domain::Attribute> lines;
  std::optional<app::AppError> failure;
  // The answer names no federation and stores nothing: its lines are summed as they come.
  PullOptions options;
  options.keep_cursor = false;
  options.check_owner = false;
  options.when_busy = WhenBusy::Refuse;
  auto outcomes = pullFromPeers(
      endpoint,
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        if (failure) return std::unexpected(std::string("not read after an earlier failure"));
        domain::WarehouseAssortmentAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
          vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
          failure = app::AppError{std::string(dwh::kParseFailure), 500};
          return std::unexpected(decoded.error());
        }
        for (auto& line : answer.Attributes) lines.push_back(std::move(line));
        return {};
      },
      options);
  if (auto failed = dwh::pullFailure(outcomes, failure); !failed) return std::unexpected(failed.error());
  return lines;
}

void API::getWarehouseBalance(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  const std::string warehouse_id(r.pathValue("id"));
  const std::string client_id(r.pathValue("cid"));
  app::App::WarehousePeerReads peer;
  peer.invoices = [&] { return pullWarehouseInvoices(warehouse_id, client_id); };
  peer.lines = [&](const std::string& invoice_id) { return pullWarehouseInvoiceLines(invoice_id); };
  auto balance = app.GetWarehouseBalance(warehouse_id, client_id, peer);
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

std::expected<std::vector<domain::AssortmentGroup>, std::string> API::GetWarehouseClientBalances(
    std::string_view warehouse_id, std::string_view client_id, std::int64_t t) {
  return app.GetWarehouseClientBalances(warehouse_id, client_id, t);
}

// ---- views

void API::getWarehouseData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  auto invoices = app.GetWarehouseData(r.pathValue("id"), r.pathValue("cid"));
  if (!invoices) return writeError(w, invoices.error());
  writeJSON(w, *invoices);
}

void API::getWarehouseAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  if (r.pathValue("type") == dwh::kRouteType) {
    auto assortments = app.GetWarehouseCargoAssortment(r.pathValue("id"));
    if (!assortments) return writeError(w, assortments.error());
    return writeJSON(w, *assortments);
  }
  auto lines = app.GetWarehouseInvoiceLines(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

void addWarehousesBindings(BindingMap& m) {
  m["createWarehouseInvoice"] = &API::createWarehouseInvoice;
  m["updateWarehouseInvoice"] = &API::updateWarehouseInvoice;
  m["deleteWarehouseInvoice"] = &API::deleteWarehouseInvoice;
  m["addWarehouseAssortmentData"] = &API::addWarehouseAssortmentData;
  m["getWarehouseProductAttributes"] = &API::getWarehouseProductAttributes;
  m["getWarehouseBalance"] = &API::getWarehouseBalance;
  m["getWarehouseData"] = &API::getWarehouseData;
  m["getWarehouseAssortment"] = &API::getWarehouseAssortment;
}

}  // namespace vd::api
