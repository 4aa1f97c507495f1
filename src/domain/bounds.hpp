#pragma once

// The largest magnitude of each kind of number that a user may write, far
// beyond any real load, contract or route. Within them every sum, product
// and rounding that the reads make of such numbers stays finite. A write of
// a value beyond its bound, or of one that is not a finite number, is
// refused; a read that meets such a value already stored (or received from
// a peer, whose rows are taken as they come) leaves that row out.

#include <initializer_list>
#include <string_view>

namespace vd::domain {

// Cubic metres: loads and their lines, forwards, harvests, forecasts,
// invoice and contract lines, EUDR volumes.
inline constexpr double kMaxVolume = 1e9;
// Euros: prices, rates and their fuel factors, price changes, fuel prices.
inline constexpr double kMaxMoney = 1e9;
// Kilometres: route distances, fixed and ladder rate distances.
inline constexpr double kMaxDistance = 1e7;
// Minutes of a route's time charges.
inline constexpr double kMaxMinutes = 1e7;

// The diagnostic line of a write refused for such a number.
inline constexpr std::string_view kUnboundedRefusal = "a number of the request is not finite or beyond its bound";

// Whether `v` is a finite number within ±bound (NaN is not).
constexpr bool Within(double v, double bound) { return v >= -bound && v <= bound; }

// Whether every one of the volumes lies within kMaxVolume. A read that sums
// or rounds stored volumes leaves out a row (a forward, a harvest, a code, a
// cargo line with its planned, loaded and accepted volumes) holding one that
// does not.
bool VolumesWithin(std::initializer_list<double> volumes);

// A counter text of a waybill number series: 1 to 18 decimal digits, so
// that the next number always fits.
bool IsCounterText(std::string_view text);

// A number typed as text (an invoice line's amount or price) that reads
// (toFloat64) and lies within the bound; an empty text reads as 0.
bool TypedWithin(std::string_view typed, double bound);

struct Attribute;
struct ConsumerContractDetails;
struct DriverRouteUpdate;
struct AmountLoadedUpdate;
struct Eudr;
struct FeedbackRoute;
struct FuelPrice;
struct InvoiceNumbering;
struct Rate;
struct Route;
struct SourceFellingForecast;
struct SourceHarvests;
struct TpAnswer;
struct WarehouseInvoiceRequest;

// A route's base price and price are the server's own figures: its pricing
// computes them from accepted volumes and a rate, numbers within their
// bounds whose product may pass kMaxMoney (every cargo line adds at most
// about 2e36 EUR, so any sum of them stays finite). A write that stores them
// (a route patch, the price correction, the driver's update) takes them when
// within kMaxMoney or equal to the stored route's (nullptr: none was read),
// so that a route is never refused as it was read back, while no new number
// beyond the bound gets in.
bool RoutePricesInBounds(double base_price, double price, const Route* stored);

// NumbersInBounds without the base price and price, which
// RoutePricesInBounds judges once the stored route is read.
bool NumbersInBoundsBesidesPrices(const Route& route);
bool NumbersInBoundsBesidesPrices(const DriverRouteUpdate& update);

// Whether every volume, amount, distance, price and counter of the record
// lies within its bound.
bool NumbersInBounds(const Attribute& line);
bool NumbersInBounds(const ConsumerContractDetails& line);
bool NumbersInBounds(const AmountLoadedUpdate& update);
bool NumbersInBounds(const Eudr& code);
bool NumbersInBounds(const FeedbackRoute& feedback);
bool NumbersInBounds(const FuelPrice& entry);
bool NumbersInBounds(const InvoiceNumbering& series);
bool NumbersInBounds(const Rate& rate);
bool NumbersInBounds(const Route& route);
bool NumbersInBounds(const SourceFellingForecast& forecast);
bool NumbersInBounds(const SourceHarvests& harvest);
bool NumbersInBounds(const TpAnswer& answer);
bool NumbersInBounds(const WarehouseInvoiceRequest& invoice);

}  // namespace vd::domain
