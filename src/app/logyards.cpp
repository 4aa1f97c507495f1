// Logyards of sources, the specifications of sources and the volumes
// forwarded to logyards. Every pair of a live logyard and a live
// specification of one source carries a forward of amount 0, written when
// the later of the two is created.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/logyards.hpp"

#include "app/results.hpp"
#include "app/sources.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/lock_store.hpp"
#include "store/product_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_logyards_app {

// A source's shared flag with the stamp its writes carry.
struct SourceWrite {
  bool shared = false;
  domain::Federation stamp;
};

std::expected<SourceWrite, AppError> sourceWrite(store::SourceStore& store, Sources& sources,
                                                 std::string_view source_id) {
  auto shared = store.SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto stamp = sources.SourceStamp(*shared);
  if (!stamp) return std::unexpected(stamp.error());
  return SourceWrite{*shared, std::move(*stamp)};
}

// Renames the source's logyards and answers the logyard as read afterwards;
// when either step fails (the renaming's failure is logged) the record as
// written stays the answer.
domain::SourceLogyard renamed(store::SourceStore& store, Sources& sources, domain::SourceLogyard written) {
  if (auto done = sources.RegenerateLogyardNames(written.SourceID, false); !done) {
    vdlog::plain::Println("Failed to regenerate logyard names:", done.error().message);
    return written;
  }
  auto fresh = store.GetLogyardByID(written.ID);
  return fresh ? std::move(*fresh) : std::move(written);
}

// The zero forward of each pair of the logyards and specifications, created
// by `user_id`; the first failure ends the seeding.
std::expected<void, AppError> seedZeroForwards(store::SourceStore& store, const std::vector<std::string>& logyards,
                                               const std::vector<std::string>& specifications, std::string_view user_id,
                                               const SourceWrite& write) {
  for (const std::string& logyard : logyards) {
    for (const std::string& spec : specifications) {
      auto added = store.AddSourceForwards(logyard, spec, user_id, 0, write.stamp, write.shared);
      if (!added) return std::unexpected(Logged400(added.error().message));
    }
  }
  return {};
}

// The federation id whose mirror rows a write of a source may change: this
// server's for a shared source (empty without a live token), none otherwise.
std::expected<std::string, AppError> copiesOwner(Sources& sources, bool shared) {
  if (!shared) return std::string();
  return sources.OwnFederationID({});
}

// The source's lock over creating a logyard or a specification and seeding
// the zero forwards of its pairs: of two made at the same moment the second
// sees the first, so every pair gets its one zero forward.
std::expected<std::shared_ptr<void>, AppError> holdPairs(store::LockStore& locks, std::string_view source_id) {
  auto turn = locks.Hold("source_pairs." + std::string(source_id),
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

Logyards::Logyards(store::SourceStore& sources_store, store::ProductStore& products, store::LockStore& locks,
                   Sources& sources)
    : sources_store_(sources_store), products_(products), locks_(locks), sources_(sources) {}

// ---- Logyards ------------------------------------------------------------------------------

std::expected<domain::SourceLogyard, AppError> Logyards::CreateSourceLogyard(const domain::User& user,
                                                                             const domain::SourceLogyard& logyard) {
  auto write = dla::sourceWrite(sources_store_, sources_, logyard.SourceID);
  if (!write) return std::unexpected(write.error());
  auto turn = dla::holdPairs(locks_, logyard.SourceID);
  if (!turn) return std::unexpected(turn.error());
  auto created = sources_store_.CreateLogyard(logyard, write->stamp, write->shared);
  if (!created) return std::unexpected(Logged400(created.error().message));
  const std::string id = created->ID;
  domain::SourceLogyard answer = dla::renamed(sources_store_, sources_, std::move(*created));

  auto specifications = sources_store_.GetSourceSpecifications(logyard.SourceID);
  if (!specifications) return std::unexpected(Logged400(specifications.error().message));
  if (auto seeded = dla::seedZeroForwards(sources_store_, {id}, dla::idsOf(*specifications), user.ID, *write);
      !seeded) {
    return std::unexpected(seeded.error());
  }
  return answer;
}

std::expected<std::vector<domain::SourceLogyard>, AppError> Logyards::GetSourceLogyards(std::string_view source_id) {
  return orLogged400(sources_store_.GetLogyards(source_id));
}

std::expected<domain::SourceLogyard, AppError> Logyards::UpdateSourceLogyard(const domain::SourceLogyard& logyard) {
  auto write = dla::sourceWrite(sources_store_, sources_, logyard.SourceID);
  if (!write) return std::unexpected(write.error());
  auto own = sources_.OwnFederationID(write->stamp);
  if (!own) return std::unexpected(own.error());
  auto updated = sources_store_.UpdateLogyard(logyard, write->stamp, write->shared, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return dla::renamed(sources_store_, sources_, std::move(*updated));
}

std::expected<void, AppError> Logyards::DeleteSourceLogyard(std::string_view source_id, std::string_view logyard_id) {
  auto own = sources_.OwnFederationID({});
  if (!own) return std::unexpected(own.error());
  if (auto done = sources_store_.DeleteLogyard(logyard_id, source_id, *own); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  if (auto done = sources_.RegenerateLogyardNames(source_id, false); !done) {
    vdlog::plain::Println("Failed to regenerate logyard names:", done.error().message);
  }
  return {};
}

// ---- Specifications ------------------------------------------------------------------------

std::expected<domain::SourceSpecification, AppError> Logyards::AddSourceSpecification(const domain::User& user,
                                                                                      std::string_view source_id,
                                                                                      std::string_view attribute_id,
                                                                                      std::string_view description) {
  auto write = dla::sourceWrite(sources_store_, sources_, source_id);
  if (!write) return std::unexpected(write.error());
  auto turn = dla::holdPairs(locks_, source_id);
  if (!turn) return std::unexpected(turn.error());
  auto added = sources_store_.AddSourceSpecification(source_id, attribute_id, description, write->stamp, write->shared);
  if (!added) return std::unexpected(Logged400(added.error().message, added.error().message));

  auto logyards = sources_store_.GetLogyards(source_id);
  if (!logyards) return std::unexpected(Logged400(logyards.error().message));
  if (auto seeded = dla::seedZeroForwards(sources_store_, dla::idsOf(*logyards), {added->ID}, user.ID, *write);
      !seeded) {
    return std::unexpected(seeded.error());
  }
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(added->ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added->Name = attribute->FullName;
  return std::move(*added);
}

std::expected<std::vector<domain::SourceSpecification>, AppError> Logyards::GetSourceSpecifications(
    std::string_view source_id) {
  return orLogged400(sources_store_.GetSourceSpecifications(source_id));
}

std::expected<void, AppError> Logyards::DeleteSourceSpecification(std::string_view source_id,
                                                                  std::string_view spec_id) {
  auto shared = sources_store_.SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto own = dla::copiesOwner(sources_, *shared);
  if (!own) return std::unexpected(own.error());
  return orOwn400(sources_store_.DeleteSourceSpecification(spec_id, source_id, *shared, *own));
}

std::expected<domain::SourceSpecification, AppError> Logyards::UpdateSourceSpecification(
    const domain::SourceSpecification& spec) {
  auto shared = sources_store_.SourceShared(spec.SourceID);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto own = dla::copiesOwner(sources_, *shared);
  if (!own) return std::unexpected(own.error());
  auto updated = sources_store_.UpdateSourceSpecification(spec, *shared, *own);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(spec.ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  updated->Name = attribute->FullName;
  return std::move(*updated);
}

// ---- Forwards ------------------------------------------------------------------------------

std::expected<domain::SourceForwards, AppError> Logyards::AddSourceForward(const domain::User& user,
                                                                           std::string_view source_id,
                                                                           std::string_view logyard_id,
                                                                           std::string_view specification_id,
                                                                           double amount) {
  auto write = dla::sourceWrite(sources_store_, sources_, source_id);
  if (!write) return std::unexpected(write.error());
  auto added =
      sources_store_.AddSourceForwards(logyard_id, specification_id, user.ID, amount, write->stamp, write->shared);
  if (!added) return std::unexpected(Logged400(added.error().message));
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(specification_id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added->FullName = attribute->FullName;
  return std::move(*added);
}

std::expected<std::vector<domain::SourceForwards>, AppError> Logyards::GetSourceForwards(std::string_view logyard_id) {
  return orLogged400(sources_store_.GetSourceForwards(logyard_id));
}

}  // namespace vd::app
