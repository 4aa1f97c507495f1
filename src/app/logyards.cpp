// Logyards of sources, the specifications of sources and the volumes
// forwarded to logyards. Every pair of a live logyard and a live
// specification of one source carries a forward of amount 0, written when
// the later of the two is created.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_logyards_app {

// A source's shared flag with the stamp its writes carry.
struct SourceWrite {
  bool shared = false;
  domain::Federation stamp;
};

std::expected<SourceWrite, AppError> sourceWrite(App& a, std::string_view source_id) {
  auto shared = a.Store.Sources->SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto stamp = a.SourceStamp(*shared);
  if (!stamp) return std::unexpected(stamp.error());
  return SourceWrite{*shared, std::move(*stamp)};
}

// Renames the source's logyards and answers the logyard as read afterwards;
// when either step fails (the renaming's failure is logged) the record as
// written stays the answer.
domain::SourceLogyard renamed(App& a, domain::SourceLogyard written) {
  if (auto done = a.RegenerateLogyardNames(written.SourceID, false); !done) {
    vdlog::plain::Println("Failed to regenerate logyard names:", done.error().message);
    return written;
  }
  auto fresh = a.Store.Sources->GetLogyardByID(written.ID);
  return fresh ? std::move(*fresh) : std::move(written);
}

// The zero forward of each pair of the logyards and specifications, created
// by `user_id`; the first failure ends the seeding.
std::expected<void, AppError> seedZeroForwards(App& a, const std::vector<std::string>& logyards,
                                               const std::vector<std::string>& specifications,
                                               std::string_view user_id, const SourceWrite& write) {
  for (const std::string& logyard : logyards) {
    for (const std::string& spec : specifications) {
      auto added = a.Store.Sources->AddSourceForwards(logyard, spec, user_id, 0, write.stamp, write.shared);
      if (!added) return std::unexpected(Logged400(added.error().message));
    }
  }
  return {};
}

// The federation id whose mirror rows a write of a source may change: this
// server's for a shared source (empty without a live token), none otherwise.
std::expected<std::string, AppError> copiesOwner(App& a, bool shared) {
  if (!shared) return std::string();
  return a.OwnFederationID({});
}

// The source's lock over creating a logyard or a specification and seeding
// the zero forwards of its pairs: of two made at the same moment the second
// sees the first, so every pair gets its one zero forward.
std::expected<std::shared_ptr<void>, AppError> holdPairs(App& a, std::string_view source_id) {
  auto turn = a.Store.Locks->Hold("source_pairs." + std::string(source_id),
                                  "logyards and specifications of the source are locked by another writer", 30);
  if (!turn) return std::unexpected(Logged400(turn.error().message));
  return std::move(*turn);
}

template <class Records>
std::vector<std::string> idsOf(const Records& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

}  // namespace detail_logyards_app

namespace dla = detail_logyards_app;

// ---- Logyards ------------------------------------------------------------------------------

std::expected<domain::SourceLogyard, AppError> App::CreateSourceLogyard(const domain::User& user,
                                                                        const domain::SourceLogyard& logyard) {
  auto write = dla::sourceWrite(*this, logyard.SourceID);
  if (!write) return std::unexpected(write.error());
  auto turn = dla::holdPairs(*this, logyard.SourceID);
  if (!turn) return std::unexpected(turn.error());
  auto created = Store.Sources->CreateLogyard(logyard, write->stamp, write->shared);
  if (!created) return std::unexpected(Logged400(created.error().message));
  const std::string id = created->ID;
  domain::SourceLogyard answer = dla::renamed(*this, std::move(*created));

  auto specifications = Store.Sources->GetSourceSpecifications(logyard.SourceID);
  if (!specifications) return std::unexpected(Logged400(specifications.error().message));
  if (auto seeded = dla::seedZeroForwards(*this, {id}, dla::idsOf(*specifications), user.ID, *write); !seeded) {
    return std::unexpected(seeded.error());
  }
  return answer;
}

std::expected<std::vector<domain::SourceLogyard>, AppError> App::GetSourceLogyards(std::string_view source_id) {
  return orLogged400(Store.Sources->GetLogyards(source_id));
}

std::expected<domain::SourceLogyard, AppError> App::UpdateSourceLogyard(const domain::SourceLogyard& logyard) {
  auto write = dla::sourceWrite(*this, logyard.SourceID);
  if (!write) return std::unexpected(write.error());
  auto own = OwnFederationID(write->stamp);
  if (!own) return std::unexpected(own.error());
  auto updated = Store.Sources->UpdateLogyard(logyard, write->stamp, write->shared, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return dla::renamed(*this, std::move(*updated));
}

std::expected<void, AppError> App::DeleteSourceLogyard(std::string_view source_id, std::string_view logyard_id) {
  auto own = OwnFederationID({});
  if (!own) return std::unexpected(own.error());
  if (auto done = Store.Sources->DeleteLogyard(logyard_id, source_id, *own); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  if (auto done = RegenerateLogyardNames(source_id, false); !done) {
    vdlog::plain::Println("Failed to regenerate logyard names:", done.error().message);
  }
  return {};
}

// ---- Specifications ------------------------------------------------------------------------

std::expected<domain::SourceSpecification, AppError> App::AddSourceSpecification(const domain::User& user,
                                                                                 std::string_view source_id,
                                                                                 std::string_view attribute_id,
                                                                                 std::string_view description) {
  auto write = dla::sourceWrite(*this, source_id);
  if (!write) return std::unexpected(write.error());
  auto turn = dla::holdPairs(*this, source_id);
  if (!turn) return std::unexpected(turn.error());
  auto added = Store.Sources->AddSourceSpecification(source_id, attribute_id, description, write->stamp,
                                                     write->shared);
  if (!added) return std::unexpected(Logged400(added.error().message, added.error().message));

  auto logyards = Store.Sources->GetLogyards(source_id);
  if (!logyards) return std::unexpected(Logged400(logyards.error().message));
  if (auto seeded = dla::seedZeroForwards(*this, dla::idsOf(*logyards), {added->ID}, user.ID, *write); !seeded) {
    return std::unexpected(seeded.error());
  }
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(added->ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added->Name = attribute->FullName;
  return std::move(*added);
}

std::expected<std::vector<domain::SourceSpecification>, AppError> App::GetSourceSpecifications(
    std::string_view source_id) {
  return orLogged400(Store.Sources->GetSourceSpecifications(source_id));
}

std::expected<void, AppError> App::DeleteSourceSpecification(std::string_view source_id, std::string_view spec_id) {
  auto shared = Store.Sources->SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto own = dla::copiesOwner(*this, *shared);
  if (!own) return std::unexpected(own.error());
  return orOwn400(Store.Sources->DeleteSourceSpecification(spec_id, source_id, *shared, *own));
}

std::expected<domain::SourceSpecification, AppError> App::UpdateSourceSpecification(
    const domain::SourceSpecification& spec) {
  auto shared = Store.Sources->SourceShared(spec.SourceID);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto own = dla::copiesOwner(*this, *shared);
  if (!own) return std::unexpected(own.error());
  auto updated = Store.Sources->UpdateSourceSpecification(spec, *shared, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(spec.ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  updated->Name = attribute->FullName;
  return std::move(*updated);
}

// ---- Forwards ------------------------------------------------------------------------------

std::expected<domain::SourceForwards, AppError> App::AddSourceForward(const domain::User& user,
                                                                      std::string_view source_id,
                                                                      std::string_view logyard_id,
                                                                      std::string_view specification_id,
                                                                      double amount) {
  auto write = dla::sourceWrite(*this, source_id);
  if (!write) return std::unexpected(write.error());
  auto added =
      Store.Sources->AddSourceForwards(logyard_id, specification_id, user.ID, amount, write->stamp, write->shared);
  if (!added) return std::unexpected(Logged400(added.error().message));
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(specification_id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added->FullName = attribute->FullName;
  return std::move(*added);
}

std::expected<std::vector<domain::SourceForwards>, AppError> App::GetSourceForwards(std::string_view logyard_id) {
  return orLogged400(Store.Sources->GetSourceForwards(logyard_id));
}

}  // namespace vd::app
