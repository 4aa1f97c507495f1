/*
 * Prepares the rows of the source report: it puts them in order, rewrites the route number for
 * display and adapts a row that already carries the cost split. ToSourceReportRow takes names and
 * records from the input row and leaves the amounts already in out alone. It gets the shown number
 * from SourceReportNumber, which consumes the stored text piece by piece through takeNumber.
 */
#include "domain/source_report.hpp"

#include <algorithm>

#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::domain {

namespace detail_source_report {

// Reads a whole number of at most `width` characters (a leading sign
// included) at the front of `s`, as a fixed-width scan does.
std::optional<int> takeNumber(std::string_view& s, std::size_t width) {
  // The sign uses up width: with width 4, "-0123" gives -12 and leaves "3". The callers' widths of
  // at most 4 keep value well inside int, and on failure s is unchanged.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && i < width && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t digits_from = i;
  int value = 0;
  while (i < s.size() && i < width && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
  if (i == digits_from) return std::nullopt;
  s.remove_prefix(i);
  return negative ? -value : value;
}

}  // namespace detail_source_report

std::optional<std::string> SourceReportNumber(std::string_view stored) {
  namespace d = detail_source_report;
  std::string_view s = stored;
  auto year = d::takeNumber(s, 4);
  if (!year) return std::nullopt;
  auto month = d::takeNumber(s, 2);
  if (!month) return std::nullopt;
  auto day = d::takeNumber(s, 2);
  if (!day || s.empty() || s.front() != '-') return std::nullopt;
  s.remove_prefix(1);
  auto counter = d::takeNumber(s, 4);
  if (!counter) return std::nullopt;
  // "20240305-0012" gives "0503-0012", while "20240305-12345" gives "0503-1234" because the
  // counter stops at four characters.
  return text::format("%02d%02d-%04d", *day, *month, *counter);
}

void SortSourceReportRows(std::vector<ReportRoute>& rows) {
  // The order is found over indexes: a row is large, and moving it in every
  // step of the sort costs far more than comparing.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t ia, std::size_t ib) {
    const ReportRoute& a = rows[ia];
    const ReportRoute& b = rows[ib];
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.RouteCargoID < b.RouteCargoID;
  });
  std::vector<ReportRoute> sorted;
  sorted.reserve(rows.size());
  // The comparator reads the rows, so moving waits until the sort has ended; an index occurs once
  // in order, so no row is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

void ToSourceReportRow(ReportRoute& out, const ReportRoute& in, const Client& company) {
  // A non-positive amount is only logged; the row is still filled in below.
  if (out.AmountRoute <= 0) vdlog::plain::Println("[WARN] totalRouteAmounts is 0, cannot calculate EurM3 and EurRoute");
  if (auto shown = SourceReportNumber(in.Number)) {
    out.Number = std::move(*shown);
  } else {
    vdlog::plain::Printf("[WARN] Failed to parse route number: %s", in.Number);
    out.Number = in.Number;
  }
  const bool own_company = in.ConsumerID == company.ID;
  out.ConsumerName = own_company ? company.Name : in.ConsumerName;
  out.OrganizationName = own_company ? company.Name : in.OrganizationName;
  out.SourceRecord = in.SourceRecord;
  out.SourceLogyardRecord = in.SourceLogyardRecord;
  // The fields from here on are reset because out may still hold values from the shared split that
  // this report does not show.
  out.WarehouseClient = {};
  out.RouteStatus.clear();
  out.WarehouseID.clear();
  out.WarehouseClientID.clear();
  out.TduID.clear();
  out.KvaIDs.clear();
  out.EInvoiceStatus.clear();
  out.CadastreNr.clear();
  out.SupplierName.clear();
  out.SupplierRegNr.clear();
  out.ConsumerRegNr.clear();
  out.MeasuringDate = 0;
}

}  // namespace vd::domain
