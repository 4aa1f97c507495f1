#pragma once

// The KPDC measuring-ticket import that the feedback list runs first, and the
// list itself (app/measuring_tickets.cpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/kpdc_client.hpp"
#include "app/results.hpp"
#include "domain/clients.hpp"
#include "domain/feedback.hpp"
#include "domain/measuring_tickets.hpp"
#include "domain/user.hpp"

namespace vd::domain {
struct ServicesConfig;
}
namespace vd::store {
class AdministrationStore;
class DepartmentStore;
class DestinationStore;
class LockStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Kpdc;
class Settings;

class MeasuringTickets {
 public:
  MeasuringTickets(store::RouteStore& routes, store::LockStore& locks, store::AdministrationStore& administration,
                   store::DepartmentStore& departments, store::DestinationStore& destinations,
                   store::SourceStore& sources, const domain::ServicesConfig& services, Settings& settings, Kpdc& kpdc);
  MeasuringTickets(const MeasuringTickets&) = delete;
  MeasuringTickets& operator=(const MeasuringTickets&) = delete;

  // The measured solid-wood volume per papiNet code (the first four characters
  // of a line item's last product identifier) of a SOAP reply: entries
  // "papinet_code" and "quantity" (three decimals, exact halves to even).
  // Elements are matched by local name; the root must be Envelope. Errors:
  // "failed to parse XML: %v", also for a Value that is not a number.
  static std::expected<std::vector<domain::MeasuredLine>, std::string> ParseAndSummarizeMeasuringTicketXML(
      std::string_view body);

  // Fetches one ticket over SOAP (20 s for the whole exchange) and summarises
  // it. Errors: "ticket ID cannot be empty", "failed to create request: %v",
  // "request failed: %v", "failed to read response: %v", "API error %d: %s"
  // (the status kept), and the summary's error (status 200 kept).
  std::expected<std::vector<domain::MeasuredLine>, KpdcCallError> getKpdcMeasuringTicket(std::int64_t ticketID,
                                                                                         std::string_view token);

  // The ticket documents after `lastDocID`, in ascending id, 50 a page; a
  // `dateFrom` (year-month-day) is sent as date_from. Any failure gives no
  // documents: "failed to create request: %v", "request failed: %v", "API
  // error %d: %s", "failed to read response: %v",
  // "GetKpdcNewMeasuringTickets: failed to parse response: %v".
  std::expected<std::vector<domain::KpdcDocument>, std::string> GetKpdcNewMeasuringTickets(std::int64_t lastDocID,
                                                                                           std::string_view token,
                                                                                           std::string_view dateFrom);

  // Shares the answers over the cargo's lines and stores the accepted amounts,
  // the answers, the route's new price and status 1 with the ticket date, in
  // one transaction under the route's lock, so that a failed step leaves the
  // feedback unprocessed. Errors name the failed step ("GetAssortmentsForMerge:
  // %v", ...).
  std::expected<void, std::string> ApplyKpdcMeasuringTicket(std::string_view routeCargoID, std::int64_t ticketDate,
                                                            std::vector<domain::TpAnswer> answers);

  // Imports the tickets published since the stored cursor into the
  // unprocessed feedback and moves the cursor up to the ticket before the
  // first one whose fetch failed in the exchange, holding the database's
  // import lock throughout, so that one import runs at a time over every
  // server process. Answers the company as the client (id and name) the list
  // is read for. Errors: 400 "Bad request", 500 "Failed to retrieve token",
  // "Failed to get sync state" (also when the lock stays busy), "Failed to
  // fetch KPDC documents", "Failed to apply measuring ticket".
  std::expected<domain::Client, AppError> ImportMeasuringTickets();

  // The departments whose entries the user's feedback list keeps: none (every
  // entry) for a system administrator and for a user without departments.
  // Errors: 400 "Bad request".
  using Departments = std::set<std::string, std::less<>>;
  std::expected<std::optional<Departments>, AppError> FeedbackDepartments(const domain::User& user);

  // The own feedback list (GetRoutesFeedback), read a batch at a time, the
  // entries that the departments allow: with departments, the entries whose
  // source or warehouse client belongs to one of them, and those whose
  // logyard, source or client this server does not hold. A failure is 400
  // "Bad request" (one after entries were sent ends the list there).
  std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> ListRoutesFeedback(
      const domain::Client& company, std::optional<std::int64_t> dateFrom, std::optional<std::int64_t> dateTo,
      const std::optional<Departments>& departments);

 private:
  // The entries of a batch that the departments allow, in their order.
  std::expected<std::vector<domain::FeedbackRoute>, AppError> keptByDepartments(
      const Departments& allowed, std::vector<domain::FeedbackRoute>&& feedback);

  store::RouteStore& routes_;
  store::LockStore& locks_;
  store::AdministrationStore& administration_;
  store::DepartmentStore& departments_;
  store::DestinationStore& destinations_;
  store::SourceStore& sources_;
  const domain::ServicesConfig& services_;
  Settings& settings_;
  Kpdc& kpdc_;
};

}  // namespace vd::app
