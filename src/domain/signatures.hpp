#pragma once

// Users' signatures: an uploaded image kept for its owner.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The folder below the data folder that holds the signature images.
inline constexpr const char* kSignaturesFolder = "signatures";

struct Signatures {
  std::string ID;
  std::string OwnerID;          // column `owner`
  std::string FileID;           // empty when the signature has no file
  std::string FileDisplayName;  // the uploaded file's name; not a column
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = Signatures;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("owner_id", &R::OwnerID),
        json::field("file_id", &R::FileID),
        json::field("file_display_name", &R::FileDisplayName),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

}  // namespace vd::domain
