#pragma once

// Uploaded documents: one row of `file_cache` per stored file.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct File {
  std::string ID;
  std::string Owner;
  std::string Path;  // the folder, as the uploader's caller passed it
  std::string Name;  // the stored name, "upload-<digits>.<ext>"
  std::string DisplayName;
  std::int64_t Size = 0;
  std::string Type;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("id", &File::ID),
        vd::json::field("owner", &File::Owner),
        vd::json::field("Path", &File::Path),
        vd::json::field("name", &File::Name),
        vd::json::field("displayname", &File::DisplayName),
        vd::json::field("size", &File::Size),
        vd::json::field("type", &File::Type),
        vd::json::field("created_at", &File::CreatedAt),
        vd::json::field("updated_at", &File::UpdatedAt),
        vd::json::field("deleted_at", &File::DeletedAt),
    };
  }
};

}  // namespace vd::domain
