// Logyards of sources, the specifications of sources and the volumes
// forwarded to logyards.

#include "api/logyards.hpp"

#include <string>
#include <string_view>
#include <tuple>

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/logyards.hpp"
#include "domain/logyards.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_logyards_api {

// The body of a new specification: the product attribute and a description.
struct SpecificationRequest {
  std::string ID;
  std::string Description;
  // Ties each JSON key to its member. A member added to the struct needs an entry here as well, or
  // this list won't cover it.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("ID", &SpecificationRequest::ID),
                               json::field("Description", &SpecificationRequest::Description)};
  }
};

// The body of a new forward: the source specification and the volume.
struct ForwardRequest {
  std::string Specification;
  // Starts at 0, so the number is never indeterminate before the body is decoded into it.
  double Amount = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Specification", &ForwardRequest::Specification),
                               json::field("Amount", &ForwardRequest::Amount)};
  }
};

// Kept in the namespace of ForwardRequest so that argument-dependent lookup can find it from a
// template elsewhere. The handler asks for the bounded decoding through decodeBoundedBody rather
// than calling this by name.
bool NumbersInBounds(const ForwardRequest& f) { return domain::Within(f.Amount, domain::kMaxVolume); }

// The specification list's permission by the page named in `source`.
constexpr SourcePermission kSpecificationPages[] = {
    {"sources", &domain::PermissionViewSources},
    {"logyard-data", &domain::PermissionViewSourceForwards},
};

// Counted in characters after trimming, not in bytes. The message below repeats the number as
// text, so both must change together.
constexpr std::size_t kCodeLimit = 60;
constexpr std::string_view kCodeTooLong = "Krautuves kods nedrīkst pārsniegt 60 rakstzīmes";

// The blanks trimmed from a code: ASCII white space and the Unicode spaces,
// in their UTF-8 form.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Repeats until a pass removes nothing, since taking off one kind of blank can uncover another.
// For a space, U+00A0, "A1" and a space, the first pass drops the leading space and then the
// U+00A0, the second drops the trailing space, and the third changes nothing and ends with "A1".
// Blanks inside the code stay. The result is a view into the caller's text and is valid only as
// long as that text is.
std::string_view trimBlanks(std::string_view s) {
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    // front() and back() need a non-empty view, which the loop condition ensures at the start of
    // each pass.
    if (asciiSpace(s.front())) {
      s.remove_prefix(1);
      trimmed = true;
    } else if (asciiSpace(s.back())) {
      s.remove_suffix(1);
      trimmed = true;
    }
    for (std::string_view space : kWideSpaces) {
      if (s.starts_with(space)) {
        // Removes the whole sequence, two or three bytes, so no partial character is left at the
        // edge.
        s.remove_prefix(space.size());
        trimmed = true;
      }
      if (s.ends_with(space)) {
        s.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return s;
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them. The
  // letter "ķ" is C4 B7: C4 gives C0 and counts, B7 gives 80 and doesn't, which makes one
  // character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Trims the logyard's code; a code longer than the limit is answered 400 and
// gives false.
bool codeWithinLimit(http::ResponseWriter& w, domain::SourceLogyard& logyard) {
  // The trimmed view points into logyard.Code itself, so it is copied to a new string before the
  // assignment overwrites that storage. The change is made in the caller's object, so the service
  // receives the trimmed code.
  logyard.Code = std::string(trimBlanks(logyard.Code));
  // Exactly 60 characters pass and 61 are refused. Sixty "ķ" letters take 120 bytes and still
  // pass; an empty code passes too.
  if (characters(logyard.Code) <= kCodeLimit) return true;
  vdlog::plain::Println(kCodeTooLong);
  writeError(w, kCodeTooLong, 400);
  return false;
}

}  // namespace detail_logyards_api

namespace dly = detail_logyards_api;

// ---- Logyards ------------------------------------------------------------------------------

void Logyards::createSourceLogyard(http::ResponseWriter& w, http::Request& r) {
  auto logyard = decodeBody<domain::SourceLogyard>(w, r);
  // The left side must come first: it keeps codeWithinLimit from dereferencing an empty result.
  // Either failure has been answered already.
  if (!logyard || !dly::codeWithinLimit(w, *logyard)) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourceLogyards)) return;
  // The user is looked up only after the permission is granted, and is needed because the service
  // takes the creator along with the row.
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto created = logyards_.CreateSourceLogyard(*user, *logyard);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Logyards::getSourceLogyards(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceLogyards)) return;
  auto logyards = logyards_.GetSourceLogyards(r.pathValue("id"));
  if (!logyards) return writeError(w, logyards.error());
  writeJSON(w, *logyards);
}

void Logyards::updateSourceLogyard(http::ResponseWriter& w, http::Request& r) {
  auto logyard = decodeBody<domain::SourceLogyard>(w, r);
  if (!logyard || !dly::codeWithinLimit(w, *logyard)) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceLogyards)) return;
  // No user is passed, unlike on creation; the decoded row, with its code trimmed, is all the
  // service gets.
  auto updated = logyards_.UpdateSourceLogyard(*logyard);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Logyards::deleteSourceLogyard(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceLogyards)) return;
  // Both path values go to the service, the source's and the logyard's. The result carries no
  // data, so success is answered with an empty reply.
  if (auto done = logyards_.DeleteSourceLogyard(r.pathValue("id"), r.pathValue("logyard_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Specifications ------------------------------------------------------------------------

void Logyards::addSourceSpecification(http::ResponseWriter& w, http::Request& r) {
  // Checks the permission before the body, the reverse of createSourceLogyard: a caller lacking
  // the permission who also sends a malformed body gets the permission error here.
  if (!permitted(access_, w, r, domain::PermissionCreateSourceSpecification)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto body = decodeBody<dly::SpecificationRequest>(w, r);
  if (!body) return;
  // The source comes from the path, while body->ID is the product attribute; the two must not be
  // swapped.
  auto added = logyards_.AddSourceSpecification(*user, r.pathValue("id"), body->ID, body->Description);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void Logyards::getSourceSpecifications(http::ResponseWriter& w, http::Request& r) {
  // The page decides which permission is needed: source=logyard-data asks for
  // PermissionViewSourceForwards, and no source at all asks for PermissionViewSourceSpecification.
  const auto& permission =
      permissionBySource(r.query("source"), dly::kSpecificationPages, domain::PermissionViewSourceSpecification);
  if (!permitted(access_, w, r, permission)) return;
  auto specifications = logyards_.GetSourceSpecifications(r.pathValue("id"));
  if (!specifications) return writeError(w, specifications.error());
  writeJSON(w, *specifications);
}

void Logyards::deleteSourceSpecification(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceSpecification)) return;
  if (auto done = logyards_.DeleteSourceSpecification(r.pathValue("id"), r.pathValue("spec_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Logyards::updateSourceSpecification(http::ResponseWriter& w, http::Request& r) {
  auto spec = decodeBody<domain::SourceSpecification>(w, r);
  if (!spec) return;
  // Comes after decoding, so a malformed body is answered before the permission is looked at.
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceSpecification)) return;
  auto updated = logyards_.UpdateSourceSpecification(*spec);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Forwards ------------------------------------------------------------------------------

void Logyards::addSourceForward(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionCreateSourceForwards)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // The bounded variant is used because Amount is a number with a limit; an empty result stops the
  // request before the service sees the volume.
  auto body = decodeBoundedBody<dly::ForwardRequest>(w, r);
  if (!body) return;
  auto added = logyards_.AddSourceForward(*user, r.pathValue("id"), r.pathValue("logyard_id"), body->Specification,
                                          body->Amount);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void Logyards::getSourceForwards(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceForwards)) return;
  // Only the logyard's path value selects the forwards; the source's is not used, although
  // addSourceForward passes both.
  auto forwards = logyards_.GetSourceForwards(r.pathValue("logyard_id"));
  if (!forwards) return writeError(w, forwards.error());
  writeJSON(w, *forwards);
}

// Each name is paired by hand with its method, so a new handler needs a line here to be reachable
// through these bindings.
void Logyards::bind(Bindings& b) {
  b.add("createSourceLogyard", *this, &Logyards::createSourceLogyard);
  b.add("getSourceLogyards", *this, &Logyards::getSourceLogyards);
  b.add("updateSourceLogyard", *this, &Logyards::updateSourceLogyard);
  b.add("deleteSourceLogyard", *this, &Logyards::deleteSourceLogyard);
  b.add("addSourceSpecification", *this, &Logyards::addSourceSpecification);
  b.add("getSourceSpecifications", *this, &Logyards::getSourceSpecifications);
  b.add("deleteSourceSpecification", *this, &Logyards::deleteSourceSpecification);
  b.add("updateSourceSpecification", *this, &Logyards::updateSourceSpecification);
  b.add("addSourceForward", *this, &Logyards::addSourceForward);
  b.add("getSourceForwards", *this, &Logyards::getSourceForwards);
}

}  // namespace vd::api
