// This server's place in the federation.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/federation.hpp"

#include "app/clients.hpp"
#include "app/departments.hpp"
#include "app/settings.hpp"
#include "config/config.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/export_window.hpp"
#include "store/federation_store.hpp"
#include "store/product_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_federation {

constexpr std::array<std::string_view, kMapLists> kMapListKeys = {"departments",
                                                                  "destinations",
                                                                  "forwards",
                                                                  "kpdc_answers",
                                                                  "logyards",
                                                                  "machines",
                                                                  "rates",
                                                                  "route_cargo",
                                                                  "route_cargo_assortments",
                                                                  "route_feedbacks",
                                                                  "routes",
                                                                  "source_types",
                                                                  "sources",
                                                                  "specifications",
                                                                  "timbers",
                                                                  "timbersAttributes",
                                                                  "transporters"};

constexpr std::size_t at(MapList list) { return static_cast<std::size_t>(list); }

// Cursor times a measure reads at once, rows it reads at once over a range
// of times, and rows of one time read at once by id.
constexpr std::size_t kTimesChunk = 2048;
constexpr std::size_t kRangeRows = 512;
constexpr std::size_t kSecondPage = 256;

// MaxPeerExportRows and MaxPeerExportSizeMB, or their defaults when unset or below 1.
std::size_t exportRows(config::ConfigStore& config) {
  const std::optional<std::int64_t> setting = config.Get()->ServerSettings.MaxPeerExportRows;
  return static_cast<std::size_t>(setting && *setting >= 1 ? *setting : domain::kDefaultMaxPeerExportRows);
}
std::size_t exportBytes(config::ConfigStore& config) {
  const std::optional<std::int64_t> setting = config.Get()->ServerSettings.MaxPeerExportSizeMB;
  const std::int64_t mb = setting && *setting >= 1 ? *setting : domain::kDefaultMaxPeerExportSizeMB;
  return static_cast<std::size_t>(std::min<std::int64_t>(mb, 1 << 20)) << 20;
}

// A row's cursor time: the later of its two times (the change sets' test).
template <class Row>
std::int64_t cursorTime(const Row& r) {
  return std::max(r.UpdatedAt, r.DeletedAt);
}

// The bytes a row takes in the answer, with the comma before it (an
// unencodable row fails the answer when it is written).
template <class T>
std::size_t encodedBytes(const T& row, std::string& scratch) {
  scratch.clear();
  if (!json::encodeInto(scratch, row)) return 1;
  return scratch.size() + 1;
}

// Where an answer to a peer that takes one second's rows in parts stopped:
// the rows of `second` in the lists before `list`, and those of `list` up to
// id `id` ("" none of them), were sent.
struct Resume {
  std::int64_t second = 0;
  MapList list = MapList::Destinations;
  std::string id;
};

std::string resumeText(const Resume& r) {
  return std::to_string(r.second) + "." + std::string(kMapListKeys[at(r.list)]) + "." + r.id;
}

// "<second>.<list key>.<id>"; nullopt when it is not one.
std::optional<Resume> parseResume(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Resume r;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + dot, r.second);
  if (failed != std::errc{} || end != text.data() + dot) return std::nullopt;
  const auto key_end = text.find('.', dot + 1);
  if (key_end == std::string_view::npos) return std::nullopt;
  const std::string_view key = text.substr(dot + 1, key_end - dot - 1);
  const auto found = std::find(kMapListKeys.begin() + 1, kMapListKeys.end(), key);
  if (found == kMapListKeys.end()) return std::nullopt;
  r.list = static_cast<MapList>(found - kMapListKeys.begin());
  r.id = std::string(text.substr(key_end + 1));
  return r;
}

// Whether a row of cursor time `t` and id `id` lies after the window's start,
// and up to its end (ids compared as bytes; the route exports compare them in
// the database).
bool afterStart(const MapWindow& w, std::int64_t t, std::string_view id) {
  if (w.since && t <= *w.since) return false;
  return !(w.from_id && t == *w.since + 1 && id <= *w.from_id);
}
bool uptoEnd(const MapWindow& w, std::int64_t t, std::string_view id) {
  if (t > w.upto) return false;
  return !(w.upto_id && t == w.upto && id > *w.upto_id);
}

// ---- Measuring an answer: each list's rows in the order of cursor time
// (then id), a second at a time, with the bytes they take.

// The rows of one second of a list: their bytes (commas included) and number;
// `whole` false where counting stopped once past the room it was given.
struct Count {
  std::size_t bytes = 0;
  std::size_t rows = 0;
  bool whole = true;
};
// Whether that many bytes and rows more still fit, the last of them of id `id`.
using Fits = std::function<bool(std::size_t bytes, std::size_t rows, const std::string& id)>;
// Of one second's rows of a list, those that fit: up to id `id` ("" none).
struct Taken {
  std::string id;
  std::size_t bytes = 0;
  std::size_t rows = 0;
};

class Measure {
 public:
  virtual ~Measure() = default;
  // The next second with rows, none when the list ends.
  virtual store::Result<std::optional<std::int64_t>> peek() = 0;
  // Counts and passes the rows of second `t` (the one peek gave), stopping
  // once past `bytes` or `rows`.
  virtual store::Result<Count> take(std::int64_t t, std::size_t bytes, std::size_t rows) = 0;
  // The rows of second `t` in id order while `fits` (at least one with `one`).
  virtual store::Result<Taken> split(std::int64_t t, const Fits& fits, bool one) = 0;
};

// A short list, read whole.
class ShortMeasure final : public Measure {
 public:
  template <class T, class Time>
  ShortMeasure(const std::vector<T>& rows, const MapWindow& w, Time time) {
    std::string scratch;
    for (const T& r : rows) {
      const std::int64_t t = time(r);
      if (afterStart(w, t, r.ID)) rows_.push_back({t, r.ID, encodedBytes(r, scratch)});
    }
    std::sort(rows_.begin(), rows_.end(),
              [](const Row& a, const Row& b) { return std::tie(a.time, a.id) < std::tie(b.time, b.id); });
  }
  // The bytes of all its rows.
  std::size_t bytes() const {
    std::size_t all = 0;
    for (const Row& r : rows_) all += r.bytes;
    return all;
  }
  store::Result<std::optional<std::int64_t>> peek() override {
    if (at_ >= rows_.size()) return std::nullopt;
    return rows_[at_].time;
  }
  store::Result<Count> take(std::int64_t t, std::size_t, std::size_t) override {
    Count c;
    for (; at_ < rows_.size() && rows_[at_].time == t; ++at_) {
      c.bytes += rows_[at_].bytes;
      ++c.rows;
    }
    return c;
  }
  store::Result<Taken> split(std::int64_t t, const Fits& fits, bool one) override {
    Taken taken;
    auto i = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.time < t; });
    for (; i != rows_.end() && i->time == t; ++i) {
      if (!fits(taken.bytes + i->bytes, taken.rows + 1, i->id) && !(one && taken.rows == 0)) break;
      taken.bytes += i->bytes;
      ++taken.rows;
      taken.id = i->id;
    }
    return taken;
  }

 private:
  struct Row {
    std::int64_t time;
    std::string id;
    std::size_t bytes;
  };
  std::vector<Row> rows_;
  std::size_t at_ = 0;
};

// A route export: the cursor times of its next rows (kTimesChunk at once)
// give its seconds; their rows are read, and counted, only as the answer
// takes them, fewer than kRangeRows at once, and a second of more rows than
// kTimesChunk by id.
template <class T>
class ExportMeasure final : public Measure {
 public:
  using Read = std::function<store::Result<std::vector<T>>(const store::ExportWindow&)>;
  using Times = std::function<store::Result<std::vector<std::int64_t>>(const store::ExportWindow&, std::size_t)>;
  ExportMeasure(std::int64_t since, const MapWindow& w, Read read, Times times)
      : read_(std::move(read)), times_(std::move(times)), from_(w.since) {
    base_.since = since;
    if (w.from_id) first_ = std::pair(*w.since + 1, *w.from_id);
  }

  store::Result<std::optional<std::int64_t>> peek() override {
    while (seconds_.empty() && !ended_) {
      if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
    }
    if (seconds_.empty()) return std::nullopt;
    return seconds_.front().time;
  }

  store::Result<Count> take(std::int64_t t, std::size_t bytes, std::size_t rows) override {
    if (seconds_.front().by_id) {
      Count c;
      std::string scratch;
      auto counted = eachOfSecond(t, [&](const T& r) {
        c.bytes += encodedBytes(r, scratch);
        ++c.rows;
        return c.bytes <= bytes && c.rows <= rows;
      });
      if (!counted) return std::unexpected(counted.error());
      c.whole = *counted;
      seconds_.pop_front();
      from_ = t;
      return c;
    }
    if (!seconds_.front().counted) {
      if (auto read = count(); !read) return std::unexpected(read.error());
    }
    const Second s = seconds_.front();
    seconds_.pop_front();
    return Count{s.bytes, s.rows, true};
  }

  store::Result<Taken> split(std::int64_t t, const Fits& fits, bool one) override {
    Taken taken;
    std::string scratch;
    auto walked = eachOfSecond(t, [&](const T& r) {
      const std::size_t b = encodedBytes(r, scratch);
      if (!fits(taken.bytes + b, taken.rows + 1, r.ID) && !(one && taken.rows == 0)) return false;
      taken.bytes += b;
      ++taken.rows;
      taken.id = r.ID;
      return true;
    });
    if (!walked) return std::unexpected(walked.error());
    return taken;
  }

 private:
  struct Second {
    std::int64_t time;
    std::size_t rows = 0;  // as the times counted them until counted
    std::size_t bytes = 0;
    bool counted = false;
    bool by_id = false;  // read by id when taken
  };

  // The next seconds: the window's first second when it starts within one,
  // else those of the next kTimesChunk cursor times but the last (whose rows
  // may not all be among them), or one second of more rows than that.
  store::Result<void> refill() {
    if (first_ && !first_taken_) {
      first_taken_ = true;
      seconds_.push_back({first_->first, 0, 0, false, true});
      return {};
    }
    store::ExportWindow w = base_;
    w.from = from_;
    auto times = times_(w, kTimesChunk);
    if (!times) return std::unexpected(times.error());
    if (times->empty()) {
      ended_ = true;
      return {};
    }
    const bool more = times->size() == kTimesChunk;
    if (more && times->front() == times->back()) {
      seconds_.push_back({times->front(), 0, 0, false, true});
      return {};
    }
    if (!more) ended_ = true;
    for (std::int64_t t : *times) {
      if (more && t == times->back()) break;
      if (seconds_.empty() || seconds_.back().time != t) seconds_.push_back({t});
      ++seconds_.back().rows;
    }
    if (more) from_ = seconds_.back().time;
    return {};
  }

  // Reads and counts the rows of the first seconds not counted yet, fewer
  // than kRangeRows of them (at least the first second).
  store::Result<void> count() {
    std::size_t last = 0, rows = seconds_.front().rows;
    while (last + 1 < seconds_.size() && !seconds_[last + 1].by_id && rows + seconds_[last + 1].rows < kRangeRows) {
      ++last;
      rows += seconds_[last].rows;
    }
    store::ExportWindow w = base_;
    w.from = seconds_.front().time - 1;
    w.upto = seconds_[last].time;
    auto read = read_(w);
    if (!read) return std::unexpected(read.error());
    std::map<std::int64_t, std::pair<std::size_t, std::size_t>> by_second;
    std::string scratch;
    for (const T& r : *read) {
      auto& [bytes, n] = by_second[cursorTime(r)];
      bytes += encodedBytes(r, scratch);
      ++n;
    }
    for (std::size_t i = 0; i <= last; ++i) {
      Second& s = seconds_[i];
      auto found = by_second.find(s.time);
      s.bytes = found == by_second.end() ? 0 : found->second.first;
      s.rows = found == by_second.end() ? 0 : found->second.second;
      s.counted = true;
    }
    return {};
  }

  // Hands the rows of second `t` to `each` by id (after the window's first
  // id where it starts within `t`) until `each` says false; whether all came.
  template <class Each>
  store::Result<bool> eachOfSecond(std::int64_t t, Each each) {
    store::ExportWindow w = base_;
    w.second = t;
    w.page = kSecondPage;
    if (first_ && first_->first == t) w.after = first_->second;
    for (;;) {
      auto rows = read_(w);
      if (!rows) return std::unexpected(rows.error());
      for (const T& r : *rows)
        if (!each(r)) return false;
      if (rows->size() < kSecondPage) return true;
      w.after = rows->back().ID;
    }
  }

  Read read_;
  Times times_;
  std::optional<std::int64_t> from_;
  store::ExportWindow base_;
  std::optional<std::pair<std::int64_t, std::string>> first_;
  bool first_taken_ = false;
  bool ended_ = false;
  std::deque<Second> seconds_;
};

// Where an answer stops: nowhere (every row fits), after a whole second, or
// within one (a peer that takes a second's rows in parts).
struct Cut {
  enum class Kind { None, Whole, Within } kind = Kind::None;
  std::int64_t second = 0;  // Whole: the last second held; Within: the second split
  MapList list = MapList::Destinations;
  std::string id;
  std::int64_t latest = 0;                     // None: the latest cursor time measured
  std::array<std::size_t, kMapLists> rows{};   // rows measured of each list (an upper bound of those sent)
  std::array<std::size_t, kMapLists> bytes{};  // and their bytes
};

// ---- Reading a list of an answer when its turn comes.

// A short list: read whole at the first batch, only the rows of its window,
// then handed out.
template <class T>
class ShortRows final : public utils::Batches<T, AppError> {
 public:
  using Read = std::function<store::Result<std::vector<T>>()>;
  using Time = std::function<store::Result<std::function<std::int64_t(const T&)>>()>;
  ShortRows(Read read, Time time, MapWindow window, std::optional<T> last, std::size_t bytes)
      : read_(std::move(read)),
        time_(std::move(time)),
        window_(std::move(window)),
        last_(std::move(last)),
        bytes_(bytes) {}

  // The map data measures its lists on its own.
  std::expected<bool, AppError> endsWithin(std::size_t) override { return false; }
  std::expected<std::vector<T>, AppError> next(std::size_t keys) override {
    if (!read_done_) {
      read_done_ = true;
      auto rows = read_();
      if (!rows) return std::unexpected(Logged400(rows.error().message));
      auto time = time_();
      if (!time) return std::unexpected(Logged400(time.error().message));
      std::erase_if(*rows, [&](const T& r) {
        const std::int64_t t = (*time)(r);
        return !afterStart(window_, t, r.ID) || !uptoEnd(window_, t, r.ID);
      });
      rows_ = std::move(*rows);
      if (last_) rows_.push_back(std::move(*last_));
    }
    const std::size_t n = std::min(std::max<std::size_t>(keys, 1), rows_.size() - at_);
    std::vector<T> out(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(at_)),
                       std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(at_ + n)));
    at_ += n;
    return out;
  }
  bool done() const override { return read_done_ && at_ >= rows_.size(); }
  std::size_t heldBytes() const override { return sizeof(*this) + rows_.capacity() * sizeof(T) + bytes_; }

 private:
  Read read_;
  Time time_;
  MapWindow window_;
  std::optional<T> last_;
  std::size_t bytes_;
  bool read_done_ = false;
  std::vector<T> rows_;
  std::size_t at_ = 0;
};

// A route export: the ids of its window read at the first batch, in the
// list's own order, then the rows a batch of ids at a time as they stand;
// a row changed since the build began (past the window) is left out.
template <class T>
class ExportRows final : public utils::Batches<T, AppError> {
 public:
  using Keys = std::function<store::Result<std::vector<std::string>>()>;
  using Read = std::function<store::Result<std::vector<T>>(std::span<const std::string>)>;
  ExportRows(Keys keys, Read read, std::int64_t upto) : keys_(std::move(keys)), read_(std::move(read)), upto_(upto) {}

  std::expected<bool, AppError> endsWithin(std::size_t) override { return false; }

  std::expected<std::vector<T>, AppError> next(std::size_t keys) override {
    if (!keyed_) {
      auto ids = keys_();
      if (!ids) return std::unexpected(Logged400(ids.error().message));
      keyed_ = true;
      rows_ = std::make_unique<utils::KeyedBatches<std::string, T, AppError>>(
          std::move(*ids), [this](std::span<const std::string> batch) { return readBatch(batch); });
    }
    return rows_->next(keys);
  }
  bool done() const override { return keyed_ && rows_->done(); }
  std::size_t heldBytes() const override { return sizeof(*this) + (keyed_ ? rows_->heldBytes() : 0); }

 private:
  std::expected<std::vector<T>, AppError> readBatch(std::span<const std::string> ids) {
    if (ids.empty()) return std::vector<T>{};
    auto rows = read_(ids);
    if (!rows) return std::unexpected(Logged400(rows.error().message));
    std::erase_if(*rows, [&](const T& r) { return cursorTime(r) > upto_; });
    std::unordered_map<std::string_view, std::size_t> order;
    for (std::size_t i = 0; i < ids.size(); ++i) order.emplace(ids[i], i);
    std::sort(rows->begin(), rows->end(), [&](const T& a, const T& b) { return order[a.ID] < order[b.ID]; });
    return std::move(*rows);
  }

  Keys keys_;
  Read read_;
  std::int64_t upto_;
  bool keyed_ = false;
  std::unique_ptr<utils::KeyedBatches<std::string, T, AppError>> rows_;
};

// The ids of a route export's window in the order its reads give them: the
// window's first second from its first id, the whole seconds between, the
// last second up to its last id.
store::Result<std::vector<std::string>> exportKeys(store::RouteStore& routes, store::RouteExport list,
                                                   std::string_view own, std::int64_t since, const MapWindow& w) {
  std::vector<std::string> keys;
  auto add = [&](const store::ExportWindow& window) -> store::Result<void> {
    auto part = routes.GetExportKeys(list, own, window);
    if (!part) return std::unexpected(part.error());
    keys.insert(keys.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
    return {};
  };
  store::ExportWindow base;
  base.since = since;
  std::optional<std::int64_t> start = w.since;
  const bool last_within_first = w.from_id && w.upto_id && *w.since + 1 == w.upto;
  if (w.from_id) {
    const std::int64_t first = *w.since + 1;
    if (first <= w.upto) {
      store::ExportWindow s = base;
      s.second = first;
      s.after = *w.from_id;
      if (last_within_first) s.upto_id = w.upto_id;
      if (auto r = add(s); !r) return std::unexpected(r.error());
    }
    start = first;
  }
  const std::int64_t top = w.upto_id ? w.upto - 1 : w.upto;
  if (!start || *start < top) {
    store::ExportWindow r = base;
    r.from = start;
    r.upto = top;
    if (auto added = add(r); !added) return std::unexpected(added.error());
  }
  if (w.upto_id && !last_within_first && (!start || *start < w.upto)) {
    store::ExportWindow s = base;
    s.second = w.upto;
    s.upto_id = w.upto_id;
    if (auto r = add(s); !r) return std::unexpected(r.error());
  }
  return keys;
}

// Bytes a list of a window holds while it is written: a route export its
// ids, a short list its rows (of `row_size` each, and their texts).
std::size_t heldWhileWritten(MapList list, std::size_t rows, std::size_t bytes, std::size_t row_size) {
  constexpr std::size_t kKey = sizeof(std::string) + 48;
  switch (list) {
    case MapList::KpdcAnswers:
    case MapList::Cargo:
    case MapList::CargoLines:
    case MapList::Feedback:
    case MapList::Routes: return rows * kKey;
    default: return rows * row_size + bytes;
  }
}

}  // namespace detail_federation

Federation::Federation(store::FederationStore& federation, store::SettingsStore& settings_store,
                       store::DepartmentStore& departments, store::DestinationStore& destinations,
                       store::SourceStore& sources, store::RouteStore& routes, store::ProductStore& products,
                       store::AdministrationStore& administration, store::ClientDataStore& client_data,
                       store::ClientStore& clients, Settings& settings, config::ConfigStore& config)
    : federation_(federation),
      settings_store_(settings_store),
      departments_(departments),
      destinations_(destinations),
      sources_(sources),
      routes_(routes),
      products_(products),
      administration_(administration),
      client_data_(client_data),
      clients_(clients),
      settings_(settings),
      config_(config) {}

std::expected<domain::Federation, AppError> Federation::HomeFederation(const domain::Company& company) {
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  return domain::Federation{(*token)->ID, company.Name};
}

domain::Department Federation::CompanyFederationDepartment(const domain::Company& company,
                                                           const domain::Federation& home) {
  domain::Department d = Departments::CompanyDepartment(company);
  d.AdminDepartment = false;
  d.FederationID = home.ID;
  d.FederationName = home.Name;
  return d;
}

domain::Client Federation::CompanyTransporterClient(const domain::Company& company) {
  domain::Client c = Clients::CompanyAsClient(company);
  c.PartnerType = std::vector<int>{domain::kPartnerTransporters};
  c.RegistartionNr = company.Vat;
  c.Einvoice = company.Einvoice;
  c.Global_ID = company.Global_ID;
  return c;
}

std::string_view MapListKey(MapList list) { return detail_federation::kMapListKeys[detail_federation::at(list)]; }

std::expected<MapDataExport, AppError> Federation::BuildFederationMapData(const MapDataRequest& request) {
  namespace d = detail_federation;
  const std::int64_t since = request.since;
  MapDataExport e;
  e.since = since;
  domain::FederationMapData& m = e.head;
  // The database's clock before the first read: every list read after it
  // sees what was committed before it, and the cursor never passes a write
  // still in flight, whatever server process makes it.
  auto clock = federation_.GetWriteClock();
  if (!clock) return std::unexpected(Logged400(clock.error().message));
  const std::int64_t started = clock->now;
  m.SyncTimestamp = clock->cursor();
  m.IsIncremental = since > 0;

  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  const std::string own = (*token)->ID;
  auto company = settings_store_.GetCompanyDetails();
  if (!company) {
    vdlog::plain::Printf("[ERROR] Failed to get company details: %v", company.error().message);
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  const domain::Federation home{own, company->Name};
  m.FederationID = home.ID;
  m.FederationName = home.Name;
  const std::size_t bound = d::exportRows(config_);
  const std::size_t budget = d::exportBytes(config_);

  // Where each list starts: after the cursor, or, going on within the second
  // after it, the lists before the one named after that second, that one
  // after its id.
  std::optional<d::Resume> resume;
  if (request.split && since >= 1 && since < std::numeric_limits<std::int64_t>::max()) {
    resume = d::parseResume(request.resume);
    if (resume && resume->second != since + 1) resume.reset();
  }
  for (std::size_t i = 1; i < kMapLists; ++i) {
    MapWindow& w = e.windows[i];
    if (since > 0) w.since = since;
    if (!resume) continue;
    if (i < d::at(resume->list)) w.since = resume->second;
    if (i == d::at(resume->list)) w.from_id = resume->id;
  }

  // Each list in turn; the first failed read ends the build. A short list is
  // read whole; a route export as far as the measure needs it.
  std::array<std::unique_ptr<d::Measure>, kMapLists> lists;
  std::array<std::size_t, kMapLists> row_size{};
  std::optional<std::string> failure;
  // The answer is long once the rows it holds pass a short answer; a page
  // holds at least that much of the rows known before its cut, in practice,
  // so a long one is told as soon as the short lists read show it.
  bool long_answer = false;
  std::optional<AppError> refused;
  // Whether the answer is refused.
  auto grown = [&](std::size_t known) {
    if (!long_answer && !refused && known > request.short_answer && request.long_answer) {
      long_answer = true;
      refused = request.long_answer();
    }
    return refused.has_value();
  };
  std::size_t short_bytes = 0;
  auto shortList = [&](MapList list, auto&& rows, auto time) {
    if (failure || refused) return;
    if (!rows) {
      failure = rows.error().message;
      return;
    }
    row_size[d::at(list)] = sizeof(typename std::decay_t<decltype(*rows)>::value_type);
    auto measure = std::make_unique<d::ShortMeasure>(*rows, e.windows[d::at(list)], time);
    short_bytes += measure->bytes();
    grown(short_bytes);
    lists[d::at(list)] = std::move(measure);
  };
  auto byTime = [](const auto& r) { return d::cursorTime(r); };
  auto routeExport = [&]<class T>(MapList list, store::RouteExport which, auto read) {
    if (failure || refused) return;
    row_size[d::at(list)] = sizeof(T);
    auto measure =
        std::make_unique<d::ExportMeasure<T>>(since, e.windows[d::at(list)], std::move(read),
                                              [this, which, own](const store::ExportWindow& w, std::size_t limit) {
                                                return routes_.GetExportCursorTimes(which, own, w, limit);
                                              });
    if (auto first = measure->peek(); !first) failure = first.error().message;
    lists[d::at(list)] = std::move(measure);
  };
  shortList(MapList::Destinations, destinations_.GetFederationDestinations(own, since), byTime);
  if (!failure && !refused) {
    // A logyard's cursor time depends on its source's sharing: the store gives it.
    auto logyards = sources_.GetAllFederationLogyards(own, since);
    std::map<std::string, std::int64_t, std::less<>> time_of;
    if (logyards) {
      auto times = sources_.GetFederationLogyardCursorTimes(own, since);
      if (!times) logyards = std::unexpected(times.error());
      if (times)
        for (auto& [id, t] : *times) time_of.emplace(std::move(id), t);
    }
    shortList(MapList::Logyards, logyards, [&](const domain::SourceLogyard& l) {
      auto found = time_of.find(l.ID);
      return found == time_of.end() ? d::cursorTime(l) : found->second;
    });
  }
  shortList(MapList::Sources, sources_.GetSharedSources(own, since), byTime);
  shortList(MapList::Specifications, sources_.GetFederationSourceSpecificationsForSync("", own, since), byTime);
  shortList(MapList::Forwards, sources_.GetFederationSourceForwardsForSync("", own, since), byTime);
  if (!failure && !refused) {
    auto departments = departments_.Get(true);
    if (departments) {
      e.departments = std::move(*departments);
    } else {
      failure = departments.error().message;
    }
  }
  routeExport.operator()<domain::RouteCargo>(
      MapList::Cargo, store::RouteExport::Cargo,
      [this, own](const store::ExportWindow& w) { return routes_.GetRouteCargo(own, w); });
  routeExport.operator()<domain::RouteCargoAssortment>(
      MapList::CargoLines, store::RouteExport::CargoLines,
      [this, own](const store::ExportWindow& w) { return routes_.GetRouteCargoAssortments(own, w); });
  shortList(MapList::Timbers, products_.GetFederationProducts(since), byTime);
  shortList(MapList::TimbersAttributes, products_.GetTimbersAttributes(since), byTime);
  routeExport.operator()<domain::FeedbackRoute>(
      MapList::Feedback, store::RouteExport::Feedback,
      [this, own](const store::ExportWindow& w) { return routes_.GetRoutesFeedbackForSharedTable(own, w); });
  routeExport.operator()<domain::Route>(MapList::Routes, store::RouteExport::Routes,
                                        [this](const store::ExportWindow& w) { return routes_.GetRoutes(w); });
  shortList(MapList::Rates, administration_.GetFederationRates(since), byTime);
  shortList(MapList::Machines, client_data_.GetAllFederationTransporterCars(since), byTime);
  shortList(MapList::Transporters, clients_.GetFederationClients(own, domain::kPartnerTransporters, since), byTime);
  routeExport.operator()<domain::TpAnswer>(MapList::KpdcAnswers, store::RouteExport::KpdcAnswers,
                                           [this](const store::ExportWindow& w) { return routes_.GetKpdcAnswers(w); });
  bool transporter = false;
  bool consumer = false;
  auto flag = [&](bool& into, store::Result<bool>&& result) {
    if (failure || refused) return;
    if (!result) {
      failure = result.error().message;
      return;
    }
    into = *result;
  };
  flag(transporter, administration_.GetCompanyClient("transporters"));
  flag(consumer, administration_.GetCompanyClient("consumers"));
  // A company that plays neither role now but played one: when it stopped.
  std::int64_t left_roles_at = 0;
  if (!transporter && !consumer && !failure && !refused) {
    auto roles = administration_.GetCompanyRoles();
    if (!roles) failure = roles.error().message;
    for (const auto& r : roles.value_or(std::vector<domain::CompanyRole>{})) {
      if (r.Role == "transporters" || r.Role == "consumers") left_roles_at = std::max(left_roles_at, r.DeletedAt);
    }
  }
  shortList(MapList::SourceTypes, sources_.GetFederationTypes(since), byTime);
  if (refused) return std::unexpected(*refused);
  if (failure) return std::unexpected(Logged400(*failure));

  e.departments.push_back(CompanyFederationDepartment(*company, home));
  if (transporter || consumer || left_roles_at > 0) e.company_client = CompanyTransporterClient(*company);
  // Its row then goes out deleted, so partners drop it from the transporters.
  if (e.company_client && !transporter && !consumer) e.company_client->DeletedAt = left_roles_at;

  // What every answer holds besides the rows: the departments, the company's
  // row and the other members, with the longest cursor fields.
  std::size_t used = 0;
  {
    domain::FederationMapData whole = m;
    whole.Departments = e.departments;
    if (e.company_client) whole.Transporters.push_back(*e.company_client);
    whole.HasMore = true;
    whole.SyncTimestamp = std::max<std::int64_t>(m.SyncTimestamp, 1);
    std::string text;
    if (json::encodeInto(text, whole)) used = text.size() + 1;
  }
  const std::size_t row_size_departments = used;
  if (grown(used)) return std::unexpected(*refused);

  // The seconds in turn, each whole while it fits; the first that does not
  // ends the answer before it, or, as its first second, goes whole or (to a
  // peer that takes it in parts) as far as fits.
  d::Cut cut;
  std::size_t rows = 0;
  for (;;) {
    std::optional<std::int64_t> t;
    std::array<std::optional<std::int64_t>, kMapLists> next{};
    for (std::size_t i = 1; i < kMapLists; ++i) {
      auto p = lists[i]->peek();
      if (!p) return std::unexpected(Logged400(p.error().message));
      next[i] = *p;
      if (*p && (!t || **p < *t)) t = *p;
    }
    if (!t) {
      cut.kind = d::Cut::Kind::None;
      break;
    }
    std::array<d::Count, kMapLists> counts{};
    std::size_t second_bytes = 0, second_rows = 0;
    std::size_t failed = 0;
    for (std::size_t i = 1; i < kMapLists && failed == 0; ++i) {
      if (next[i] != t) continue;
      const std::size_t room_bytes = budget > used + second_bytes ? budget - used - second_bytes : 0;
      const std::size_t room_rows = bound > rows + second_rows ? bound - rows - second_rows : 0;
      auto count = lists[i]->take(*t, room_bytes, room_rows);
      if (!count) return std::unexpected(Logged400(count.error().message));
      counts[i] = *count;
      second_bytes += count->bytes;
      second_rows += count->rows;
      if (!count->whole || count->bytes > room_bytes || count->rows > room_rows) failed = i;
    }
    if (failed == 0) {
      used += second_bytes;
      rows += second_rows;
      for (std::size_t i = 1; i < kMapLists; ++i) {
        cut.rows[i] += counts[i].rows;
        cut.bytes[i] += counts[i].bytes;
      }
      cut.latest = *t;
      if (grown(used)) return std::unexpected(*refused);
      continue;
    }
    if (rows > 0) {
      cut.kind = d::Cut::Kind::Whole;
      cut.second = *t - 1;
      break;
    }
    // The first second does not fit.
    if (!request.split || *t < 2 || *t > m.SyncTimestamp) {
      // Its rows were counted only as far as they fit: at most as many again.
      cut.kind = d::Cut::Kind::Whole;
      cut.second = *t;
      for (std::size_t i = 1; i < kMapLists; ++i) {
        if (next[i] != t) continue;
        cut.rows[i] += std::max(counts[i].rows, bound);
        cut.bytes[i] += std::max(counts[i].bytes, budget);
      }
      break;
    }
    std::size_t before_bytes = 0, before_rows = 0;
    for (std::size_t i = 1; i < failed; ++i) {
      before_bytes += counts[i].bytes;
      before_rows += counts[i].rows;
      cut.rows[i] += counts[i].rows;
      cut.bytes[i] += counts[i].bytes;
    }
    const auto list = static_cast<MapList>(failed);
    const std::int64_t second = *t;
    auto fits = [&](std::size_t bytes, std::size_t n, const std::string& id) {
      std::string member;
      json::encodeInto(member, d::resumeText(d::Resume{second, list, id}));
      const std::size_t resume_bytes = member.size() + std::string_view(",\"resume\":").size();
      return used + before_bytes + bytes + resume_bytes <= budget && before_rows + n <= bound;
    };
    auto taken = lists[failed]->split(second, fits, before_rows == 0);
    if (!taken) return std::unexpected(Logged400(taken.error().message));
    cut.rows[failed] += taken->rows;
    cut.bytes[failed] += taken->bytes;
    cut.kind = d::Cut::Kind::Within;
    cut.second = second;
    cut.list = list;
    cut.id = taken->id;
    break;
  }

  // Each list's end, and the cursor fields.
  switch (cut.kind) {
    case d::Cut::Kind::None:
      // Every row: up to the latest measured, which may lie after the build
      // began; what changes later comes with the next change set.
      for (auto& w : e.windows) w.upto = std::max(started, cut.latest);
      break;
    case d::Cut::Kind::Whole: {
      if (m.SyncTimestamp < 1) {
        // The clock gave no time: the rows as far as the cut, and a cursor
        // the puller does not keep, never one made up.
        for (auto& w : e.windows) w.upto = cut.second;
        break;
      }
      // Never a cursor a puller would not keep, nor one past the build's start.
      const std::int64_t upto = std::max<std::int64_t>(1, std::min(cut.second, m.SyncTimestamp));
      m.HasMore = upto < m.SyncTimestamp;
      m.SyncTimestamp = upto;
      for (auto& w : e.windows) w.upto = upto;
      break;
    }
    case d::Cut::Kind::Within:
      m.HasMore = true;
      m.SyncTimestamp = cut.second - 1;
      m.Resume = d::resumeText(d::Resume{cut.second, cut.list, cut.id});
      for (std::size_t i = 1; i < kMapLists; ++i) {
        MapWindow& w = e.windows[i];
        w.upto = i <= d::at(cut.list) ? cut.second : cut.second - 1;
        if (i == d::at(cut.list)) w.upto_id = cut.id;
      }
      break;
  }
  e.list_bytes = cut.bytes;
  e.held_bytes = sizeof(e) + row_size_departments;
  for (std::size_t i = 1; i < kMapLists; ++i) {
    e.held_bytes = std::max(
        e.held_bytes, sizeof(e) + d::heldWhileWritten(static_cast<MapList>(i), cut.rows[i], cut.bytes[i], row_size[i]));
  }
  return e;
}

template <MapList L>
MapRows<typename MapRowOf<L>::type> Federation::MapListRows(MapDataExport& e) {
  namespace d = detail_federation;
  using T = typename MapRowOf<L>::type;
  const MapWindow& w = e.windows[d::at(L)];
  const std::int64_t since = e.since;
  const std::string own = e.head.FederationID;
  if constexpr (L == MapList::Departments) {
    return utils::heldBatches<T, AppError>(std::move(e.departments));
  } else if constexpr (L == MapList::Cargo || L == MapList::CargoLines || L == MapList::Feedback ||
                       L == MapList::Routes || L == MapList::KpdcAnswers) {
    constexpr store::RouteExport which = L == MapList::Cargo        ? store::RouteExport::Cargo
                                         : L == MapList::CargoLines ? store::RouteExport::CargoLines
                                         : L == MapList::Feedback   ? store::RouteExport::Feedback
                                         : L == MapList::Routes     ? store::RouteExport::Routes
                                                                    : store::RouteExport::KpdcAnswers;
    auto read = [this, since, own](std::span<const std::string> ids) {
      store::ExportWindow byIDs;
      byIDs.since = since;
      byIDs.ids = ids;
      if constexpr (L == MapList::Cargo) {
        return routes_.GetRouteCargo(own, byIDs);
      } else if constexpr (L == MapList::CargoLines) {
        return routes_.GetRouteCargoAssortments(own, byIDs);
      } else if constexpr (L == MapList::Feedback) {
        return routes_.GetRoutesFeedbackForSharedTable(own, byIDs);
      } else if constexpr (L == MapList::Routes) {
        return routes_.GetRoutes(byIDs);
      } else {
        return routes_.GetKpdcAnswers(byIDs);
      }
    };
    return std::make_unique<d::ExportRows<T>>(
        [this, since, own, w] { return d::exportKeys(routes_, which, own, since, w); }, std::move(read), w.upto);
  } else {
    using Time = std::function<std::int64_t(const T&)>;
    typename d::ShortRows<T>::Time time = [] { return store::Result<Time>(Time(d::cursorTime<T>)); };
    std::function<store::Result<std::vector<T>>()> read;
    std::optional<T> last;
    if constexpr (L == MapList::Destinations) {
      read = [this, own, since] { return destinations_.GetFederationDestinations(own, since); };
    } else if constexpr (L == MapList::Forwards) {
      read = [this, own, since] { return sources_.GetFederationSourceForwardsForSync("", own, since); };
    } else if constexpr (L == MapList::Logyards) {
      read = [this, own, since] { return sources_.GetAllFederationLogyards(own, since); };
      time = [this, own, since]() -> store::Result<Time> {
        auto times = sources_.GetFederationLogyardCursorTimes(own, since);
        if (!times) return std::unexpected(times.error());
        auto time_of = std::make_shared<std::map<std::string, std::int64_t, std::less<>>>();
        for (auto& [id, t] : *times) time_of->emplace(std::move(id), t);
        return Time([time_of](const domain::SourceLogyard& l) {
          auto found = time_of->find(l.ID);
          return found == time_of->end() ? d::cursorTime(l) : found->second;
        });
      };
    } else if constexpr (L == MapList::Machines) {
      read = [this, since] { return client_data_.GetAllFederationTransporterCars(since); };
    } else if constexpr (L == MapList::Rates) {
      read = [this, since] { return administration_.GetFederationRates(since); };
    } else if constexpr (L == MapList::SourceTypes) {
      read = [this, since] { return sources_.GetFederationTypes(since); };
    } else if constexpr (L == MapList::Sources) {
      read = [this, own, since] { return sources_.GetSharedSources(own, since); };
    } else if constexpr (L == MapList::Specifications) {
      read = [this, own, since] { return sources_.GetFederationSourceSpecificationsForSync("", own, since); };
    } else if constexpr (L == MapList::Timbers) {
      read = [this, since] { return products_.GetFederationProducts(since); };
    } else if constexpr (L == MapList::TimbersAttributes) {
      read = [this, since] { return products_.GetTimbersAttributes(since); };
    } else {
      static_assert(L == MapList::Transporters);
      read = [this, own, since] { return clients_.GetFederationClients(own, domain::kPartnerTransporters, since); };
      last = e.company_client;
    }
    return std::make_unique<d::ShortRows<T>>(std::move(read), std::move(time), w, std::move(last),
                                             e.list_bytes[d::at(L)]);
  }
}

template MapRows<domain::Department> Federation::MapListRows<MapList::Departments>(MapDataExport&);
template MapRows<domain::Destination> Federation::MapListRows<MapList::Destinations>(MapDataExport&);
template MapRows<domain::SourceForwards> Federation::MapListRows<MapList::Forwards>(MapDataExport&);
template MapRows<domain::TpAnswer> Federation::MapListRows<MapList::KpdcAnswers>(MapDataExport&);
template MapRows<domain::SourceLogyard> Federation::MapListRows<MapList::Logyards>(MapDataExport&);
template MapRows<domain::TransporterCar> Federation::MapListRows<MapList::Machines>(MapDataExport&);
template MapRows<domain::Rate> Federation::MapListRows<MapList::Rates>(MapDataExport&);
template MapRows<domain::RouteCargo> Federation::MapListRows<MapList::Cargo>(MapDataExport&);
template MapRows<domain::RouteCargoAssortment> Federation::MapListRows<MapList::CargoLines>(MapDataExport&);
template MapRows<domain::FeedbackRoute> Federation::MapListRows<MapList::Feedback>(MapDataExport&);
template MapRows<domain::Route> Federation::MapListRows<MapList::Routes>(MapDataExport&);
template MapRows<domain::SourceType> Federation::MapListRows<MapList::SourceTypes>(MapDataExport&);
template MapRows<domain::Source> Federation::MapListRows<MapList::Sources>(MapDataExport&);
template MapRows<domain::SourceSpecification> Federation::MapListRows<MapList::Specifications>(MapDataExport&);
template MapRows<domain::Product> Federation::MapListRows<MapList::Timbers>(MapDataExport&);
template MapRows<domain::ProductAttribute> Federation::MapListRows<MapList::TimbersAttributes>(MapDataExport&);
template MapRows<domain::Client> Federation::MapListRows<MapList::Transporters>(MapDataExport&);

std::expected<domain::Company, AppError> Federation::GetFederationDetails() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  company->FederationID = (*token)->ID;
  return std::move(*company);
}

std::expected<domain::Department, AppError> Federation::CreateFederationDepartment(
    const domain::Department& department) {
  auto created = departments_.Create(department);
  if (!created) return std::unexpected(Logged400(created.error().message));
  return std::move(*created);
}

}  // namespace vd::app
