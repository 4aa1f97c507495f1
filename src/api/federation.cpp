// The federation exchange: peer endpoints for this server's federation
// details, its map data and the departments peers create here.

#include "api/federation.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "api/reply.hpp"
#include "app/federation.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_api_federation {

using app::MapList;

// One list of the answer being written, its rows a batch at a time.
class ListPieces {
 public:
  using Made = PieceMade;
  virtual ~ListPieces() = default;
  // Appends rows, each after a comma but the first, until `buf` holds
  // `piece` bytes (More) or the rows end (End). Failed: a batch failed
  // (`error`) or a row cannot be encoded (`unencodable`).
  virtual Made make(std::string& buf, std::size_t piece, app::AppError& error, bool& unencodable) = 0;
  virtual std::size_t heldBytes() const = 0;
};

template <class T>
class TypedListPieces final : public ListPieces {
 public:
  explicit TypedListPieces(app::MapRows<T> rows) : rows_(std::move(rows)) {}
  Made make(std::string& buf, std::size_t piece, app::AppError& error, bool& unencodable) override {
    return fillPiece(
        buf, *rows_, size_, error,
        [&](const T& row) {
          if (any_) buf.push_back(',');
          any_ = true;
          unencodable = !json::encodeInto(buf, row);
          return !unencodable;
        },
        piece);
  }
  std::size_t heldBytes() const override { return sizeof(*this) + rows_->heldBytes(); }

 private:
  app::MapRows<T> rows_;
  BatchSize size_;
  bool any_ = false;
};

template <MapList L>
std::unique_ptr<ListPieces> openList(app::Federation& federation, app::MapDataExport& e) {
  return std::make_unique<TypedListPieces<typename app::MapRowOf<L>::type>>(federation.MapListRows<L>(e));
}

// The members of the answer in ascending byte order of their keys, as
// writeJSON writes the record: a list, or one of its other fields.
enum class Field { None, FederationID, FederationName, HasMore, IsIncremental, Resume, SyncTimestamp };
struct Member {
  MapList list;
  Field field = Field::None;
  std::unique_ptr<ListPieces> (*open)(app::Federation&, app::MapDataExport&) = nullptr;
};
template <MapList L>
constexpr Member listMember() {
  return Member{L, Field::None, &openList<L>};
}
constexpr Member fieldMember(Field f) { return Member{MapList::Departments, f, nullptr}; }
constexpr std::array kMembers = {
    listMember<MapList::Departments>(),    listMember<MapList::Destinations>(),
    fieldMember(Field::FederationID),      fieldMember(Field::FederationName),
    listMember<MapList::Forwards>(),       fieldMember(Field::HasMore),
    fieldMember(Field::IsIncremental),     listMember<MapList::KpdcAnswers>(),
    listMember<MapList::Logyards>(),       listMember<MapList::Machines>(),
    listMember<MapList::Rates>(),          fieldMember(Field::Resume),
    listMember<MapList::Cargo>(),          listMember<MapList::CargoLines>(),
    listMember<MapList::Feedback>(),       listMember<MapList::Routes>(),
    listMember<MapList::SourceTypes>(),    listMember<MapList::Sources>(),
    listMember<MapList::Specifications>(), fieldMember(Field::SyncTimestamp),
    listMember<MapList::Timbers>(),        listMember<MapList::TimbersAttributes>(),
    listMember<MapList::Transporters>(),
};

// The map data written member by member, each list read when its turn
// comes, and made piece by piece as the peer takes it: between pieces it
// holds the answer's windows and the list being written (its ids, or a
// short list's rows). The first piece is made on the handler's thread; an
// answer that ends within it is written whole, byte for byte as writeJSON
// writes the record, and needs no place. A failure before anything was sent
// is an error answer; after that the answer is cut short (the connection
// closes before its end), so the peer never takes a part for the whole.
class MapDataPieces final : public OwnedPieces {
 public:
  MapDataPieces(StreamOwner owner, app::Federation& federation, app::MapDataExport e)
      : OwnedPieces(std::move(owner)), federation_(federation), export_(std::move(e)) {}

  // Sends the answer, in pieces with `place` (the one its measuring took,
  // if it did) when it does not end within the first.
  static void send(http::ResponseWriter& w, std::unique_ptr<MapDataPieces> pieces, StreamPlace place) {
    std::string first;
    const Made made = pieces->make(first, kJsonPiece);
    if (made == Made::Failed) {
      if (pieces->unencodable_) return writeUnencodable(w);
      return writeError(w, pieces->error_);
    }
    if (made == Made::End) return writeJsonText(w, std::move(first));
    const std::size_t held = std::max(pieces->heldBytes(), pieces->export_.held_bytes);
    pieces->made_ = first.size();
    OwnedPieces::send(w, std::move(first), std::move(pieces), held, std::move(place));
  }

  Step next(std::string& out, std::size_t size) override {
    if (ended_) return Step::Last;
    const Made made = make(out, std::max(size, kJsonPiece));
    made_ += out.size();
    if (made == Made::More) return Step::More;
    ended_ = true;
    if (made == Made::Failed) {
      out.clear();
      if (unencodable_) vdlog::plain::Println("Error encoding JSON: json: unsupported value");
      return Step::Failed;
    }
    out.push_back('\n');
    return Step::Last;
  }

 private:
  using Made = ListPieces::Made;

  // Appends members until `buf` holds `piece` bytes or the answer ends.
  Made make(std::string& buf, std::size_t piece) {
    const domain::FederationMapData& m = export_.head;
    while (member_ < kMembers.size()) {
      if (buf.size() >= piece) return Made::More;
      const Member& at = kMembers[member_];
      if (at.open != nullptr) {
        if (!list_) {
          key(buf, app::MapListKey(at.list));
          buf.push_back('[');
          list_ = at.open(federation_, export_);
        }
        const Made made = list_->make(buf, piece, error_, unencodable_);
        if (made != Made::End) return made;
        buf.push_back(']');
        list_.reset();
        ++member_;
        continue;
      }
      bool encoded = true;
      switch (at.field) {
        case Field::FederationID: encoded = field(buf, "federation_id", m.FederationID); break;
        case Field::FederationName: encoded = field(buf, "federation_name", m.FederationName); break;
        case Field::HasMore:
          if (m.HasMore) encoded = field(buf, "has_more", m.HasMore);
          break;
        case Field::IsIncremental: encoded = field(buf, "is_incremental", m.IsIncremental); break;
        case Field::Resume:
          if (!m.Resume.empty()) encoded = field(buf, "resume", m.Resume);
          break;
        case Field::SyncTimestamp: encoded = field(buf, "sync_timestamp", m.SyncTimestamp); break;
        case Field::None: break;
      }
      if (!encoded) {
        unencodable_ = true;
        return Made::Failed;
      }
      ++member_;
    }
    buf.push_back('}');
    return Made::End;
  }

  void key(std::string& buf, std::string_view name) {
    buf.push_back(member_ == 0 ? '{' : ',');
    buf.push_back('"');
    buf.append(name);
    buf.append("\":");
  }
  template <class V>
  bool field(std::string& buf, std::string_view name, const V& value) {
    key(buf, name);
    return json::encodeInto(buf, value);
  }

  std::size_t heldBytes() const { return sizeof(*this) + (list_ ? list_->heldBytes() : 0); }

  app::Federation& federation_;
  app::MapDataExport export_;
  std::size_t member_ = 0;
  std::unique_ptr<ListPieces> list_;
  app::AppError error_;
  bool unencodable_ = false;
  bool ended_ = false;
};

}  // namespace detail_api_federation

void Federation::createFederationDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = decodeBody<domain::Department>(w, r);
  if (!department) return;
  auto created = federation_.CreateFederationDepartment(*department);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Federation::testFederationRequest(http::ResponseWriter& w, http::Request&) {
  vdlog::plain::Println("testFederationRequest");
  writeEmpty(w);
}

void Federation::getFederationDetails(http::ResponseWriter& w, http::Request&) {
  auto company = federation_.GetFederationDetails();
  if (!company) return writeError(w, company.error());
  writeJSON(w, *company);
}

void Federation::getFederationMapData(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_api_federation;
  auto since = sinceQuery(w, r);
  if (!since) return;
  StreamOwner owner = peerOwner(r);
  // A peer that holds all its places is refused before any work, whether
  // its answer would be long or short: a puller asks for its answers one
  // after another, and the measure of an answer reads every short list
  // whole, so a peer that pulls many at once and asks again as soon as it
  // is refused would keep the database busy with answers never sent.
  if (StreamPlaces::process().full(owner)) return writeError(w, kServerBusy, 503);
  // A long answer takes a place of its peer before the rest of it is
  // measured, so that a peer at its cap is refused before that work, and
  // keeps it to its end.
  StreamPlace measuring;
  app::MapDataRequest request{.since = *since,
                              .split = r.query("split") == "1",
                              .resume = std::string(r.query("resume")),
                              .short_answer = kJsonPiece,
                              .long_answer = [&]() -> std::optional<app::AppError> {
                                measuring = OwnedPieces::takeBefore(owner);
                                if (measuring) return std::nullopt;
                                return app::AppError{std::string(kServerBusy), 503};
                              }};
  auto data = federation_.BuildFederationMapData(request);
  if (!data) return writeError(w, data.error());
  vdlog::plain::Printf("[federation] map/data request since=%d is_incremental=%t", *since, data->head.IsIncremental);
  d::MapDataPieces::send(w, std::make_unique<d::MapDataPieces>(std::move(owner), federation_, std::move(*data)),
                         std::move(measuring));
}

void Federation::bind(Bindings& b) {
  b.add("createFederationDepartment", *this, &Federation::createFederationDepartment);
  b.add("testFederationRequest", *this, &Federation::testFederationRequest);
  b.add("getFederationDetails", *this, &Federation::getFederationDetails);
  b.add("getFederationMapData", *this, &Federation::getFederationMapData);
}

}  // namespace vd::api
