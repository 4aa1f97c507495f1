#pragma once

// Logyards of sources, the specifications of sources and the volumes
// forwarded to logyards. Writes for a shared source also write their mirror
// rows under this server's stamp (SourceStamp's errors); writes spanning
// several store calls are not undone when a later call fails. Store failures
// are logged and answered 400 "Bad request" unless said otherwise.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/logyards.hpp"
#include "domain/sources.hpp"
#include "domain/user.hpp"

namespace vd::store {
class LockStore;
class ProductStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Sources;

class Logyards {
 public:
  Logyards(store::SourceStore& sources_store, store::ProductStore& products, store::LockStore& locks, Sources& sources);
  Logyards(const Logyards&) = delete;
  Logyards& operator=(const Logyards&) = delete;

  // Stores the logyard of the body's source, renames the source's logyards
  // (a failure is only logged) and gives the new logyard a zero forward,
  // created by `user`, for every live specification of the source. Answers the
  // logyard as read after the renaming, else as stored.
  std::expected<domain::SourceLogyard, AppError> CreateSourceLogyard(const domain::User& user,
                                                                     const domain::SourceLogyard& logyard);
  // The source's live logyards.
  std::expected<std::vector<domain::SourceLogyard>, AppError> GetSourceLogyards(std::string_view source_id);
  // Rewrites the logyard named by the body's id and source id (its creation
  // and deletion times stay), then renames the source's logyards as
  // CreateSourceLogyard does. A partner's logyard changes no row.
  std::expected<domain::SourceLogyard, AppError> UpdateSourceLogyard(const domain::SourceLogyard& logyard);
  // Deletes the logyard with its zero forwards and renames the rest. Error:
  // 400 with the store's text (the refusal while it is in use).
  std::expected<void, AppError> DeleteSourceLogyard(std::string_view source_id, std::string_view logyard_id);

  // Stores the source specification and gives every live logyard of the source a
  // zero forward created by `user`. Answers it named after its attribute
  // (unmarked). Error: 400 with the store's text when it is not stored (the
  // refusal of a second live specification of the attribute).
  std::expected<domain::SourceSpecification, AppError> AddSourceSpecification(const domain::User& user,
                                                                              std::string_view source_id,
                                                                              std::string_view attribute_id,
                                                                              std::string_view description);
  // The source's live specifications, enabled attributes first.
  std::expected<std::vector<domain::SourceSpecification>, AppError> GetSourceSpecifications(std::string_view source_id);
  // Error: 400 with the store's text (the refusal while a non-zero forward
  // names it).
  std::expected<void, AppError> DeleteSourceSpecification(std::string_view source_id, std::string_view spec_id);
  // Changes the attribute and description of the source specification named by the
  // body's id; answers the body named after the new attribute.
  std::expected<domain::SourceSpecification, AppError> UpdateSourceSpecification(
      const domain::SourceSpecification& spec);

  // Stores the entry, created by `user`, under the shared flag of `source_id`;
  // answers it named after the source specification's attribute (the entry stays when
  // only that read fails).
  std::expected<domain::SourceForwards, AppError> AddSourceForward(const domain::User& user, std::string_view source_id,
                                                                   std::string_view logyard_id,
                                                                   std::string_view specification_id, double amount);
  // The logyard's live entries, newest first, with the creators' names.
  std::expected<std::vector<domain::SourceForwards>, AppError> GetSourceForwards(std::string_view logyard_id);

 private:
  store::SourceStore& sources_store_;
  store::ProductStore& products_;
  store::LockStore& locks_;
  Sources& sources_;
};

}  // namespace vd::app
