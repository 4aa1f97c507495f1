#pragma once

// KPDC measuring tickets: the import cursor, the header of a new ticket
// document, and how a ticket's measured volumes are shared over the
// assortments of the cargo it names.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/feedback.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// The cursor key of the measuring-ticket import.
inline constexpr std::string_view kMeasuringTicketEndpoint = "MeasuringTicket";

// The import cursor of one KPDC document type.
struct KpdcSyncState {
  std::string ID;
  std::string Endpoint;
  std::int64_t LastDocID = 0;  // the highest document id already taken into account
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;

  static constexpr auto fields() {
    using R = KpdcSyncState;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("endpoint", &R::Endpoint),
        json::field("last_doc_id", &R::LastDocID),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
    };
  }
};

// One new measuring-ticket document of the service's document list.
struct KpdcDocument {
  std::int64_t ID = 0;
  std::string InvoiceNR;  // the waybill number of the measured load; empty when none
  std::string Date;       // "2024-03-01 14:05:00" as the service gives it
};

// A ticket's measured volume of one papiNet code: "papinet_code" and
// "quantity" (three decimals).
using MeasuredLine = std::map<std::string, std::string>;

// Shares the answers' measured volumes over the lines and sets every line's
// AmountAccepted (rounded to three decimals) and every answer's IsAccepted:
// volumes go to the lines whose primary code, else to those whose
// alternative code (not taken as a primary code) they carry, in proportion
// to the loaded volumes (an unset loaded volume, -1, counts as 0); the
// volume of codes that no line carries goes to the lines that received
// nothing.
void ShareMeasuredVolumes(std::vector<FeedbackAssortment>& lines, std::vector<TpAnswer>& answers);

}  // namespace vd::domain
