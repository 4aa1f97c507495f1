/*
 * Splits an invoice with several assortment lines into one report row per line, sharing out the
 * route's price, kilometres and minutes by volume. One state rule picks a line's volume for both
 * the split and the sums, with -1 meaning not set. The split takes the route volume, the rate and
 * some ready-made names from its context and hands each row to a callback. Names taken from the
 * snapshot must be filled in on the input row first, because the split only copies them.
 */
#include "domain/reports.hpp"

#include <utility>

#include "domain/bounds.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::domain {

namespace detail_reports {

// The state rule of one line: accepted, else loaded, else `unset`; nullopt
// for a negative value other than -1.
std::optional<double> effective(double loaded, double accepted, double unset) {
  // Zero is a real accepted volume: accepted 0 with loaded 12 gives 0, accepted -1 with loaded 12
  // gives 12, and -1 for both gives `unset`. An accepted value of zero or more wins before
  // `loaded` is looked at, so a bad loaded value then goes unnoticed. NaN fails both tests and
  // gives nullopt.
  if (accepted >= 0) return accepted;
  if (accepted != -1) return std::nullopt;
  if (loaded >= 0) return loaded;
  if (loaded != -1) return std::nullopt;
  return unset;
}

// The placeholders are filled by position, so the arguments must stay in the order of the labels.
std::string invalid(const FeedbackAssortment& a) {
  return text::format(
      "invalid assortment state: {ID:%v RouteCargoID:%v SpecificationID:%v AttributeID:%v AttributeName:%v "
      "AttributeLength:%v Amount:%v AmountLoaded:%v AmountAccepted:%v Price:%v FederationID:%v FederationName:%v "
      "IsTP:%v PapinetCode:%v TimberCode:%v CreatedAt:%v UpdatedAt:%v DeletedAt:%v}",
      a.ID, a.RouteCargoID, a.SpecificationID, a.AttributeID, a.AttributeName, a.AttributeLength, a.Amount,
      a.AmountLoaded, a.AmountAccepted, a.Price, a.FederationID, a.FederationName, a.IsTP, a.PapinetCode, a.TimberCode,
      a.CreatedAt, a.UpdatedAt, a.DeletedAt);
}

std::string invalid(const RouteCargoAssortment& a) {
  return text::format(
      "invalid assortment state: {ID:%v RouteCargoID:%v SpecificationID:%v AttributeID:%v Amount:%v "
      "AmountLoaded:%v AmountAccepted:%v Price:%v FederationID:%v FederationName:%v CreatedAt:%v UpdatedAt:%v "
      "DeletedAt:%v}",
      a.ID, a.RouteCargoID, a.SpecificationID, a.AttributeID, a.Amount, a.AmountLoaded, a.AmountAccepted, a.Price,
      a.FederationID, a.FederationName, a.CreatedAt, a.UpdatedAt, a.DeletedAt);
}

}  // namespace detail_reports

namespace drp = detail_reports;

// All three volumes are handed over, including those the state rule would not pick.
bool ReportLineWithinBounds(const FeedbackAssortment& a) {
  return VolumesWithin({a.Amount, a.AmountLoaded, a.AmountAccepted});
}

// Falls back to the plain Amount, unlike the sums below: a line with Amount 20 and -1 for both
// other volumes reads 20 here but adds 0 there.
std::expected<double, std::string> GetAssortmentAmount(const FeedbackAssortment& a) {
  auto v = drp::effective(a.AmountLoaded, a.AmountAccepted, a.Amount);
  if (!v) return std::unexpected(drp::invalid(a));
  return *v;
}

std::expected<double, std::string> SumAssortmentsAmount(const std::vector<FeedbackAssortment>& lines) {
  double sum = 0;
  for (const auto& a : lines) {
    // Runs before the state rule, so an out-of-bounds line is skipped quietly, while a bad state
    // in a line within bounds fails the whole sum.
    if (!ReportLineWithinBounds(a)) continue;
    auto v = drp::effective(a.AmountLoaded, a.AmountAccepted, 0);
    if (!v) return std::unexpected(drp::invalid(a));
    sum += *v;
  }
  return sum;
}

std::expected<double, std::string> SumRouteAmounts(const Route& route) {
  // A route without cargo is a warning and a sum of 0, not an error, so a caller that divides by
  // the result must handle zero.
  if (!route.Cargo || route.Cargo->empty()) {
    vdlog::plain::Printf("[WARN] Route %s has no RouteCargo items", route.ID);
    return 0.0;
  }
  double sum = 0;
  for (const auto& cargo : *route.Cargo) {
    if (!cargo.RouteCargoAssortments) continue;
    for (const auto& a : *cargo.RouteCargoAssortments) {
      if (!VolumesWithin({a.Amount, a.AmountLoaded, a.AmountAccepted})) continue;
      auto v = drp::effective(a.AmountLoaded, a.AmountAccepted, 0);
      if (!v) return std::unexpected(drp::invalid(a));
      sum += *v;
    }
  }
  return sum;
}

// The share of a time cost that falls on `amount` out of `amounts`: 30 minutes at 0.5 cost 15, and
// 10 of 40 cubic metres carry 3.75 of it.
double GetTransportReportMinEur(double minutes, double rate, double amount, double amounts) {
  if (amounts == 0) {
    vdlog::plain::Println("Error: amounts is zero, cannot divide by zero");
    return 0;
  }
  return minutes * rate / amounts * amount;
}

bool DestinationSupportsEInvoice(const Destination& d) {
  // A missing map, a missing key and a stored false all count as no support.
  if (!d.Printables) return false;
  auto it = d.Printables->find("support");
  return it != d.Printables->end() && it->second;
}

std::string ReportTransporterName(const ReportRoute& row) {
  // The manual invoice marker wins over any name in the snapshot; after it the subcontractor goes
  // before the carrier.
  if (row.RouteRecord.RateID == kInvoiceOnlyRateID) return std::string(kReportManualInvoice);
  if (row.Snapshot) {
    if (!row.Snapshot->Subcontractor.Name.empty()) return row.Snapshot->Subcontractor.Name;
    if (!row.Snapshot->Carrier.Name.empty()) return row.Snapshot->Carrier.Name;
  }
  return std::string(kReportNoWaybillData);
}

// An error stops the split at that line, but rows already passed to `emit` are not taken back, so
// the caller must be ready for a partial result.
std::expected<void, std::string> SplitCargoCosts(const ReportRoute& in, const CargoCostContext& ctx,
                                                 const std::function<void(ReportRoute&&)>& emit) {
  const Route& route = in.RouteRecord;
  const double V = ctx.RouteVolume;
  const double r = ctx.RatePerMinute;
  const bool warehouse = in.LogyardID == kWarehouseCargo;
  const std::size_t count = in.RouteCargoAssortments.size();
  // Switches logging only; the rows are the same either way.
  const bool lines = ctx.InvoiceReportLines;
  if (lines) vdlog::plain::Debugf("[DEBUG] Processing %d assortments for invoice %s", count, in.RouteID);
  for (std::size_t i = 0; i < count; ++i) {
    const FeedbackAssortment& a = in.RouteCargoAssortments[i];
    if (lines) vdlog::plain::Debugf("[DEBUG] Processing assortment %d/%d for invoice %s", i + 1, count, in.RouteID);
    // A line whose volumes no sum can carry makes no row.
    if (!ReportLineWithinBounds(a)) continue;
    auto amount = GetAssortmentAmount(a);
    if (!amount) {
      if (lines)
        vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed for assortment %d in invoice %s: %v", i, in.RouteID,
                             amount.error());
      return std::unexpected(amount.error());
    }
    const double v = *amount;
    if (lines) vdlog::plain::Debugf("[DEBUG] Assortment amount: %f", v);

    ReportRoute out;
    // Divides by the accepted volume, not by `v`, so a line that is only loaded shows 0. A price
    // of 500 for 10 accepted gives 50.
    out.InvoicePriceM3 = a.AmountAccepted > 0 ? a.Price / a.AmountAccepted : 0;
    if (V > 0 && v > 0 && route.DistanceEmpty != 0) out.KmEmptyPerAssortment = route.DistanceEmpty / V * v;
    if (V > 0 && v > 0 && route.DistanceLoaded != 0) out.KmLoadedPerAssortment = route.DistanceLoaded / V * v;
    if (V > 0) {
      // The price per cubic metre is set even when `v` is 0: a price of 200 over V 40 gives 5, and
      // v 10 then carries 50.
      out.EurM3 = route.Price / V;
      out.EurRoute = (route.Price / V) * v;
    }
    // Volume cancels out here: 50 for 25 km is 2 per km, the same as 200 for the whole 100 km. The
    // test avoids dividing by zero.
    if (out.EurRoute > 0 && out.KmLoadedPerAssortment > 0) out.EurKmLoaded = out.EurRoute / out.KmLoadedPerAssortment;
    // These shares have no test of V around them; with V 0 each call logs a message and returns 0.
    out.Sorting = GetTransportReportMinEur(route.SortingMinutes, r, v, V);
    out.Transfer = GetTransportReportMinEur(route.TransferMinutes, r, v, V);
    // Idling time is charged at half the rate.
    out.Idling = GetTransportReportMinEur(route.IdlingMinutes, 0.5 * r, v, V);
    out.Loading = GetTransportReportMinEur(route.LoadingMinutes, r, v, V);
    // A flat 10 minutes, spread over CargoVolume and not over the route volume used above.
    if (in.Fotoweb) out.FotowebAmount = GetTransportReportMinEur(10, r, v, ctx.CargoVolume);

    if (warehouse) {
      out.CadastreNr = std::string(kReportWarehouseCadastre);
    } else if (in.Snapshot && !in.Snapshot->CadastreNr.empty()) {
      out.CadastreNr = in.Snapshot->CadastreNr;
    } else {
      out.CadastreNr = in.SourceRecord.CadastreNr;
    }
    // A row without an invoice number keeps the initial status. "Sent" needs both a TduID and a
    // non-empty KvaIDs.
    if (!in.InvoiceNR.empty()) {
      if (in.ConsumerEInvoice && ctx.DestinationEInvoice) {
        out.EInvoiceStatus = std::string(!in.TduID.empty() && !in.KvaIDs.empty() ? kEInvoiceSent : kEInvoiceNotMade);
      } else {
        out.EInvoiceStatus = std::string(kEInvoiceNone);
      }
    }
    // Name and registration number fall back separately, each when its own snapshot value is
    // empty.
    out.ConsumerName =
        in.Snapshot && !in.Snapshot->Recipient.Name.empty() ? in.Snapshot->Recipient.Name : in.ConsumerName;
    out.ConsumerRegNr =
        in.Snapshot && !in.Snapshot->Recipient.RegNo.empty() ? in.Snapshot->Recipient.RegNo : in.ConsumerRegNr;
    for (std::size_t c = 0; c < in.InvoiceCertificates.size(); ++c) {
      if (c) out.CertificatesString += ", ";
      out.CertificatesString += in.InvoiceCertificates[c];
    }

    // RouteRecord and Snapshot are not copied to the row, so ReportTransporterName gives no useful
    // answer on an emitted row; its result comes in through the context.
    out.RouteID = in.RouteID;
    out.Number = in.Number;
    out.RouteStatus = in.RouteStatus;
    out.RouteCargoID = in.RouteCargoID;
    out.LogyardID = in.LogyardID;
    out.LogyardName = in.LogyardName;
    out.WarehouseID = in.WarehouseID;
    out.DestinationName = ctx.DestinationName;
    out.OrganizationName = in.OrganizationName;
    out.DestinationID = in.DestinationID;
    out.ConsumerID = in.ConsumerID;
    out.WarehouseClientID = in.WarehouseClientID;
    if (warehouse) {
      out.WarehouseClient = ctx.WarehouseClient;
    } else {
      out.SourceRecord = in.SourceRecord;
      out.SourceLogyardRecord = in.SourceLogyardRecord;
    }
    out.InvoiceNR = in.InvoiceNR;
    out.ParentInvoice = in.ParentInvoice;
    // The row carries just its own line, not the invoice's whole list.
    out.RouteCargoAssortments = {a};
    out.Status = in.Status;
    out.TduID = in.TduID;
    out.KvaIDs = in.KvaIDs;
    out.CreatedAt = in.CreatedAt;
    out.AmountRoute = V;
    out.AmountAssortment = v;
    out.DriverID = route.DriverID;
    out.TransporterName = ctx.TransporterName;
    out.CarLicensePlate = in.CarLicensePlate;
    out.Fotoweb = in.Fotoweb;
    out.PriceChange = route.PriceChange;
    out.RoutePrice = route.Price;
    out.RouteBasePrice = route.BasePrice;
    out.SupplierName = in.SupplierName;
    out.SupplierRegNr = in.SupplierRegNr;
    out.MeasuringDate = in.MeasuringDate;
    if (lines)
      vdlog::plain::Debugf("[DEBUG] Preparing to send report assortment to channel for invoice %s, assortment %d",
                           in.RouteID, i);
    emit(std::move(out));
    if (lines)
      vdlog::plain::Debugf("[DEBUG] Successfully sent report assortment to channel for invoice %s, assortment %d",
                           in.RouteID, i);
  }
  if (lines) vdlog::plain::Debugf("[DEBUG] Finished processing all assortments for invoice %s", in.RouteID);
  return {};
}

std::string_view ReportRouteStatus(const Route& r) {
  // Closing is tested first, so a route both closed and completed reads as closed.
  if (r.ClosedAt >= 1) return kRouteStatusClosed;
  if (r.Completed) return kRouteStatusCompleted;
  return kRouteStatusActive;
}

// Overwrites LogyardName and CarLicensePlate whatever they held, putting a placeholder where the
// snapshot is missing or its text is empty. For warehouse cargo the logyard name becomes the
// warehouse's name.
void FillReportSnapshotNames(ReportRoute& row) {
  const bool warehouse = row.LogyardID == kWarehouseCargo;
  std::string name;
  std::string plate;
  if (row.Snapshot) {
    name = warehouse ? row.Snapshot->WarehouseName : row.Snapshot->LogyardName;
    plate = row.Snapshot->CarLicensePlate;
  }
  row.LogyardName = name.empty() ? std::string(kReportNoWaybillData) : std::move(name);
  // The manual invoice marker replaces the plate even when the snapshot has one.
  if (row.RouteRecord.CarID == kInvoiceOnlyCarID) {
    row.CarLicensePlate = std::string(kReportManualInvoice);
  } else {
    row.CarLicensePlate = plate.empty() ? std::string(kReportNoWaybillData) : std::move(plate);
  }
}

}  // namespace vd::domain
