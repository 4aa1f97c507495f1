#pragma once

// Acceptance of a cargo's feedback, its creation, the route price correction
// and the KPDC answers (app/feedback_edit.cpp); feedback across servers: the
// relay of a user's acceptance of a peer's cargo to that peer, and the
// owner's side (app/federation_feedback.cpp).

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/feedback.hpp"

namespace vd::store {
class AdministrationStore;
class FederationStore;
class RouteStore;
class SettingsStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
class InvoiceSnapshots;
class Settings;

class FeedbackEdit {
 public:
  FeedbackEdit(store::RouteStore& routes, store::SettingsStore& settings_store, store::FederationStore& federation,
               store::AdministrationStore& administration, Settings& settings, FederationPull& peers,
               InvoiceSnapshots& invoice_snapshots);
  FeedbackEdit(const FeedbackEdit&) = delete;
  FeedbackEdit& operator=(const FeedbackEdit&) = delete;

  // Stores the receiver's acceptance of the cargo's feedback and reprices the
  // cargo's route (looked up from the cargo, whatever route id the record
  // names), both in one transaction: a failed repricing stores nothing. On a
  // closed route only the accepted amounts and prices of the cargo's own lines
  // are written and the record comes back as sent.
  std::expected<domain::FeedbackRoute, AppError> PatchRouteFeedbackAndRecalculatePrice(
      const domain::FeedbackRoute& feedback);

  // ---- Feedback of this server's cargo (app/feedback_edit.cpp)

  // Creates the cargo's feedback row, accepted, with its invoice snapshot.
  // Error: 400 with the creation's text (logged).
  std::expected<void, AppError> CreateRoutesFeedback(std::string_view cargo_id);
  // The cargo's feedback as the company sees it (an empty route id: none).
  // Errors: 400 "Bad request" (company details), 400 "Darba uzdevums nav
  // atrasts KPDC sistēmā" (the read; logged).
  std::expected<domain::FeedbackRoute, AppError> GetRoutesFeedbackByID(std::string_view cargo_id);
  // The user's acceptance: refused when two lines name one specification (for
  // warehouse cargo: one attribute), else PatchRouteFeedbackAndRecalculatePrice.
  // Errors: 400 "duplicate assortments in feedback", 400 "Bad request" (the
  // acceptance's failure; logged).
  std::expected<domain::FeedbackRoute, AppError> UpdateRouteFeedback(const domain::FeedbackRoute& feedback);
  // Writes the route's base price and price while the route is open; a closed
  // route's price is frozen and left as it is. Error: 400 "Bad request"
  // (logged), also for a price beyond its bound that is not the stored one
  // (RoutePricesInBounds).
  std::expected<void, AppError> UpdateRoutePrice(std::string_view route_id, double base_price, double price);
  // Every KPDC answer. Error: 500 "Error retrieving feedback" (logged).
  std::expected<std::vector<domain::TpAnswer>, AppError> GetFeedback();
  // Stores a KPDC answer. Error: 500 "Failed to update feedback" (logged).
  std::expected<domain::TpAnswer, AppError> PatchFeedback(const domain::TpAnswer& answer);

  // ---- Feedback across servers (app/federation_feedback.cpp)

  // Relays the user's acceptance of a peer's cargo to the peer named by its
  // federation id and answers the peer's record. Errors: 400 with the peer
  // record's read text, 400 "Bad request" (the call; logged), 500 "No
  // response data", 500 "Failed to parse response data".
  std::expected<domain::FeedbackRoute, AppError> UpdateFederationRouteFeedback(const domain::FeedbackRoute& feedback);
  // A peer's acceptance of this server's own cargo (never of cargo this
  // server merely mirrors), as PatchRouteFeedbackAndRecalculatePrice. Error:
  // 400 "Bad request" (logged).
  std::expected<domain::FeedbackRoute, AppError> UpdateRouteFeedbackFromConnectedFederation(
      const domain::FeedbackRoute& feedback);

 private:
  store::RouteStore& routes_;
  store::SettingsStore& settings_store_;
  store::FederationStore& federation_;
  store::AdministrationStore& administration_;
  Settings& settings_;
  FederationPull& peers_;
  InvoiceSnapshots& invoice_snapshots_;
};

}  // namespace vd::app
