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

// Renames the source's logyards and answers the logyard as read afterwards;
// when either step fails (the renaming's failure is logged) the record as
// written stays the answer.
domain::SourceLogyard renamed(store::SourceStore& store, Sources& sources, domain::SourceLogyard written) {
  // The renaming works on all logyards of the source, so the record in `written`, taken before it,
  // may carry an outdated name. The write itself is already done here, which is why a failed
  // renaming still answers with a record and not with an error.
  if (auto done = sources.RegenerateLogyardNames(written.SourceID, false); !done) {
    vdlog::plain::Println("Failed to regenerate logyard names:", done.error().message);
    return written;
  }
  // Read again to pick up the name given by the renaming. A failed read is not logged; the caller
  // then gets `written`, whose name may differ from the stored one.
  auto fresh = store.GetLogyardByID(written.ID);
  return fresh ? std::move(*fresh) : std::move(written);
}

// The zero forward of each pair of the logyards and specifications, created
// by `user_id`; the first failure ends the seeding. `home` is the stamp the
// creation before it was given (Sources::WritingNewCopies), completed here
// when a forward finds the source shared without it.
std::expected<void, AppError> seedZeroForwards(store::SourceStore& store, Sources& sources,
                                               const std::vector<std::string>& logyards,
                                               const std::vector<std::string>& specifications, std::string_view user_id,
                                               std::optional<domain::Federation> home) {
  for (const std::string& logyard : logyards) {
    for (const std::string& spec : specifications) {
      // The first try uses the stamp at hand, which may be empty when the source was not shared at
      // the creation before.
      auto added = store.AddSourceForwards(logyard, spec, user_id, 0, home);
      // The source became shared after `home` was taken, so the store refuses to write without a
      // stamp. The stamp is fetched and this pair is tried once more; an error from fetching it
      // goes back as it is.
      if (!added && store::StampNeeded(added.error())) {
        auto stamp = sources.NewCopiesStamp(true);
        if (!stamp) return std::unexpected(stamp.error());
        // Kept in `home` beyond this pair, so the pairs that follow pass the stamp on their first
        // try.
        home = std::move(*stamp);
        added = store.AddSourceForwards(logyard, spec, user_id, 0, home);
      }
      // Covers the first try and the second one alike. Forwards written for earlier pairs stay
      // stored: with 2 logyards and 3 specifications, a failure on the fourth pair leaves three
      // forwards behind.
      if (!added) return std::unexpected(Logged400(added.error().message));
    }
  }
  return {};
}

// The source's lock over creating a logyard or a specification and seeding
// the zero forwards of its pairs: of two made at the same moment the second
// sees the first, so every pair gets its one zero forward.
std::expected<std::shared_ptr<void>, AppError> holdPairs(store::LockStore& locks, std::string_view source_id) {
  // The key holds the source id, so creations for one source wait for each other while other
  // sources use keys of their own. CreateSourceLogyard and AddSourceSpecification must both come
  // through here, or their pairs are no longer guarded against each other.
  auto turn = locks.Hold("source_pairs." + std::string(source_id),
                         "logyards and specifications of the source are locked by another writer", 30);
  if (!turn) return std::unexpected(Logged400(turn.error().message));
  return std::move(*turn);
}

// Takes logyards and specifications alike, as seedZeroForwards needs nothing but their ids. The
// order of the records is kept, and an empty list gives an empty one, for which no forward is
// seeded.
template <class Records>
std::vector<std::string> idsOf(const Records& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

}  // namespace detail_logyards_app

namespace dla = detail_logyards_app;

// Keeps references only, so the three stores and `sources` must outlive this object.
Logyards::Logyards(store::SourceStore& sources_store, store::ProductStore& products, store::LockStore& locks,
                   Sources& sources)
    : sources_store_(sources_store), products_(products), locks_(locks), sources_(sources) {}

// ---- Logyards ------------------------------------------------------------------------------

std::expected<domain::SourceLogyard, AppError> Logyards::CreateSourceLogyard(const domain::User& user,
                                                                             const domain::SourceLogyard& logyard) {
  // Held until the method returns, over the creation, the reading of the specifications and the
  // seeding. Without it a logyard L and a specification S made together could each be stored
  // before either side reads its counterparts, and both would then seed the pair (L, S).
  auto turn = dla::holdPairs(locks_, logyard.SourceID);
  if (!turn) return std::unexpected(turn.error());
  std::optional<domain::Federation> home;
  // The stamp handed to the creation is also kept in `home`, so the zero forwards below are
  // written with the same stamp as the logyard.
  auto created = sources_.WritingNewCopies(logyard.SourceID, [&](const std::optional<domain::Federation>& given) {
    home = given;
    return sources_store_.CreateLogyard(logyard, given);
  });
  // Two results are nested here: the outer error comes from Sources and is passed on unchanged,
  // the inner one is the store's and is logged and answered 400.
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::unexpected(Logged400(created->error().message));
  // Copied before the record is moved away on the next line; the seeding still needs the id.
  const std::string id = (*created)->ID;
  domain::SourceLogyard answer = dla::renamed(sources_store_, sources_, std::move(**created));

  // Read after the logyard is stored and still under the lock, so a specification added later
  // finds this logyard and seeds the pair itself. From here on an error is answered although the
  // logyard stays stored.
  auto specifications = sources_store_.GetSourceSpecifications(logyard.SourceID);
  if (!specifications) return std::unexpected(Logged400(specifications.error().message));
  // One logyard against every specification read: three specifications give three forwards, and
  // none gives no forward and still a success.
  if (auto seeded =
          dla::seedZeroForwards(sources_store_, sources_, {id}, dla::idsOf(*specifications), user.ID, std::move(home));
      !seeded) {
    return std::unexpected(seeded.error());
  }
  return answer;
}

std::expected<std::vector<domain::SourceLogyard>, AppError> Logyards::GetSourceLogyards(std::string_view source_id) {
  return orLogged400(sources_store_.GetLogyards(source_id));
}

// Takes no pair lock, since rewriting a logyard creates no new pair and seeds nothing.
std::expected<domain::SourceLogyard, AppError> Logyards::UpdateSourceLogyard(const domain::SourceLogyard& logyard) {
  // This server's own copy is withdrawn while the source is not shared.
  auto own = sources_.OwnFederationID({});
  // Read before the write, so a failure here leaves the logyard untouched.
  if (!own) return std::unexpected(own.error());
  // The store gets both the stamp for copies to write and this server's own id, by which it finds
  // the copy to withdraw.
  auto updated = sources_.WritingNewCopies(logyard.SourceID, [&](const std::optional<domain::Federation>& home) {
    return sources_store_.UpdateLogyard(logyard, home, *own);
  });
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return std::unexpected(Logged400(updated->error().message));
  return dla::renamed(sources_store_, sources_, std::move(**updated));
}

std::expected<void, AppError> Logyards::DeleteSourceLogyard(std::string_view source_id, std::string_view logyard_id) {
  auto own = sources_.OwnFederationID({});
  if (!own) return std::unexpected(own.error());
  // The text is passed twice: once for the log and once as the answer, so the user sees why the
  // logyard was refused instead of the general text.
  if (auto done = sources_store_.DeleteLogyard(logyard_id, source_id, *own); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  // The logyard is already gone at this point, so a failed renaming is logged and the deletion
  // still counts as done.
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
  // The same lock as in CreateSourceLogyard, held to the end for the same reason.
  auto turn = dla::holdPairs(locks_, source_id);
  if (!turn) return std::unexpected(turn.error());
  std::optional<domain::Federation> home;
  // Keeps the stamp for the seeding, as CreateSourceLogyard does.
  auto stored = sources_.WritingNewCopies(source_id, [&](const std::optional<domain::Federation>& given) {
    home = given;
    return sources_store_.AddSourceSpecification(source_id, attribute_id, description, given);
  });
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(Logged400(stored->error().message, stored->error().message));
  // A reference into `stored`: the name set further down lands in the record that is finally moved
  // out.
  domain::SourceSpecification& added = **stored;

  // The mirror image of CreateSourceLogyard: the new specification is paired with every logyard
  // read here, so two logyards give two zero forwards.
  auto logyards = sources_store_.GetLogyards(source_id);
  if (!logyards) return std::unexpected(Logged400(logyards.error().message));
  if (auto seeded =
          dla::seedZeroForwards(sources_store_, sources_, dla::idsOf(*logyards), {added.ID}, user.ID, std::move(home));
      !seeded) {
    return std::unexpected(seeded.error());
  }
  // The name is looked up last. When only this read fails the answer is 400, yet the specification
  // and its forwards remain stored.
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(added.ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added.Name = attribute->FullName;
  // `added` is a reference, so without the move the record would be copied into the answer.
  return std::move(added);
}

std::expected<std::vector<domain::SourceSpecification>, AppError> Logyards::GetSourceSpecifications(
    std::string_view source_id) {
  return orLogged400(sources_store_.GetSourceSpecifications(source_id));
}

std::expected<void, AppError> Logyards::DeleteSourceSpecification(std::string_view source_id,
                                                                  std::string_view spec_id) {
  // A deletion writes no new copies, so the store is given this server's optional own id here and
  // not a stamp.
  auto deleted = sources_.WritingOwnCopies(source_id, [&](const std::optional<std::string>& own) {
    return sources_store_.DeleteSourceSpecification(spec_id, source_id, own);
  });
  if (!deleted) return std::unexpected(deleted.error());
  return orOwn400(std::move(*deleted));
}

std::expected<domain::SourceSpecification, AppError> Logyards::UpdateSourceSpecification(
    const domain::SourceSpecification& spec) {
  // Goes by the own id as the deletion does; the source id must come with the body, since it
  // decides whether copies are concerned.
  auto updated = sources_.WritingOwnCopies(spec.SourceID, [&](const std::optional<std::string>& own) {
    return sources_store_.UpdateSourceSpecification(spec, own);
  });
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return std::unexpected(Logged400(updated->error().message));
  // Looked up after the write, because the body may have moved the specification to another
  // attribute and its old name would no longer fit.
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(spec.ID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  (*updated)->Name = attribute->FullName;
  return std::move(**updated);
}

// ---- Forwards ------------------------------------------------------------------------------

std::expected<domain::SourceForwards, AppError> Logyards::AddSourceForward(const domain::User& user,
                                                                           std::string_view source_id,
                                                                           std::string_view logyard_id,
                                                                           std::string_view specification_id,
                                                                           double amount) {
  // The store publishes by the logyard's own source, which the path names.
  auto added = sources_.WritingNewCopies(source_id, [&](const std::optional<domain::Federation>& home) {
    // Unlike the seeding, one entry with the caller's amount is added, and the stamp comes from
    // the wrapper around this call, so no retry is needed here.
    return sources_store_.AddSourceForwards(logyard_id, specification_id, user.ID, amount, home);
  });
  if (!added) return std::unexpected(added.error());
  if (!*added) return std::unexpected(Logged400(added->error().message));
  // The stored entry knows the specification by id, so the display name is fetched separately.
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(specification_id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  (*added)->FullName = attribute->FullName;
  return std::move(**added);
}

std::expected<std::vector<domain::SourceForwards>, AppError> Logyards::GetSourceForwards(std::string_view logyard_id) {
  return orLogged400(sources_store_.GetSourceForwards(logyard_id));
}

}  // namespace vd::app
