#pragma once

// What the driver's phone view sends back: the route's times, flags, notes
// and amounts; the driver and trailer of a route; the loaded volume of one
// cargo line. The keys are the field names, matched without regard to
// letter case.

#include <string>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct DriverRouteUpdate {
  std::string ID;
  double SortingMinutes = 0;
  double IdlingMinutes = 0;
  double TransferMinutes = 0;
  double LoadingMinutes = 0;
  double FotowebMinutes = 0;
  bool Completed = false;
  bool Canceled = false;
  std::string DriverNotes;
  bool Available = false;
  bool Correction = false;
  double PriceChange = 0;
  double BasePrice = 0;
  double Price = 0;

  static constexpr auto fields() {
    using R = DriverRouteUpdate;
    return vd::json::FieldList{
        json::field("ID", &R::ID),
        json::field("SortingMinutes", &R::SortingMinutes),
        json::field("IdlingMinutes", &R::IdlingMinutes),
        json::field("TransferMinutes", &R::TransferMinutes),
        json::field("LoadingMinutes", &R::LoadingMinutes),
        json::field("FotowebMinutes", &R::FotowebMinutes),
        json::field("Completed", &R::Completed),
        json::field("Canceled", &R::Canceled),
        json::field("DriverNotes", &R::DriverNotes),
        json::field("Available", &R::Available),
        json::field("Correction", &R::Correction),
        json::field("PriceChange", &R::PriceChange),
        json::field("BasePrice", &R::BasePrice),
        json::field("Price", &R::Price),
    };
  }
};

struct DriverRouteTrailerUpdate {
  std::string ID;
  bool Trailer = false;
  std::string TrailerID;
  std::string DriverID;

  static constexpr auto fields() {
    using R = DriverRouteTrailerUpdate;
    return vd::json::FieldList{
        json::field("ID", &R::ID),
        json::field("Trailer", &R::Trailer),
        json::field("TrailerID", &R::TrailerID),
        json::field("DriverID", &R::DriverID),
    };
  }
};

struct AmountLoadedUpdate {
  std::string ID;  // a cargo line
  double Amount = 0;

  static constexpr auto fields() {
    using R = AmountLoadedUpdate;
    return vd::json::FieldList{json::field("ID", &R::ID), json::field("Amount", &R::Amount)};
  }
};

}  // namespace vd::domain
