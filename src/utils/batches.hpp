#pragma once

// The rows of a long read taken a batch at a time, so that an answer made
// from them holds one batch, never the whole read, and nothing between
// batches but its own place in the read: no thread, no database connection.
//
// The usual form reads the keys of the rows once (their order is the
// answer's order, fixed when it begins) and each batch's rows by their keys,
// as they stand when the batch is read: a row gone meanwhile is left out, a
// changed one comes as it is now. The keys may be read when they are first
// needed: endsWithin() then reads only a few of them, so that whoever makes
// the answer can tell a short one from a long one before reading the rest.
//
//   auto rows = utils::keyedBatches<std::string, Route, Error>(
//       [&db](std::optional<std::size_t> at_most) { return readRouteIds(db, at_most); },
//       [&db](std::span<const std::string> ids) { return readRoutes(db, ids); });
//   if (auto short_one = rows->endsWithin(50); short_one && *short_one) ...
//   while (!rows->done()) { auto batch = rows->next(100); ... }

#include <algorithm>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vd::utils {

template <class T, class E>
class Batches {
 public:
  using Row = T;
  virtual ~Batches() = default;
  // Whether the rows end within their next `keys` keys (true) or go on
  // beyond them (false), told by reading at most `keys` + 1 keys and no
  // rows; one that cannot tell so cheaply says false.
  virtual std::expected<bool, E> endsWithin(std::size_t keys) = 0;
  // The rows of the next `keys` keys (at least one is taken). A batch may
  // hold fewer rows than keys, or none, where rows were left out or are gone.
  virtual std::expected<std::vector<T>, E> next(std::size_t keys) = 0;
  // No key is left to read.
  virtual bool done() const = 0;
  // Bytes held between batches: the keys still to read and what the batches
  // share. An estimate, for the budget of answers in flight.
  virtual std::size_t heldBytes() const = 0;
};

// Bytes a key holds beyond its own size.
template <class Key>
std::size_t keyBytes(const Key& key) {
  if constexpr (std::is_same_v<Key, std::string>) {
    return sizeof(Key) + (key.capacity() > 15 ? key.capacity() + 1 : 0);
  } else {
    return sizeof(Key);
  }
}

// Batches over a key list read once: each batch hands the next keys to
// `read`. The list is given, or read by `read_keys` when first needed
// (`at_most` keys, or every key without it); endsWithin() reads a few keys
// to tell and keeps them only when they are all there are.
template <class Key, class T, class E>
class KeyedBatches final : public Batches<T, E> {
 public:
  using Read = std::function<std::expected<std::vector<T>, E>(std::span<const Key> keys)>;
  using ReadKeys = std::function<std::expected<std::vector<Key>, E>(std::optional<std::size_t> at_most)>;
  // `shared`: bytes of what `read` keeps between batches (caches), counted in heldBytes.
  KeyedBatches(std::vector<Key> keys, Read read, std::function<std::size_t()> shared = {})
      : read_(std::move(read)), shared_(std::move(shared)) {
    hold(std::move(keys));
  }
  KeyedBatches(ReadKeys read_keys, Read read, std::function<std::size_t()> shared = {})
      : read_keys_(std::move(read_keys)), read_(std::move(read)), shared_(std::move(shared)) {
    key_bytes_ = sizeof(*this);
  }

  std::expected<bool, E> endsWithin(std::size_t keys) override {
    if (read_keys_) {
      auto first = read_keys_(keys + 1);
      if (!first) return std::unexpected(std::move(first.error()));
      if (first->size() > keys) return false;
      hold(std::move(*first));
    }
    return keys_.size() - at_ <= keys;
  }

  std::expected<std::vector<T>, E> next(std::size_t keys) override {
    if (read_keys_) {
      auto all = read_keys_(std::nullopt);
      if (!all) return std::unexpected(std::move(all.error()));
      hold(std::move(*all));
    }
    const std::size_t n = std::min(std::max<std::size_t>(keys, 1), keys_.size() - at_);
    const std::span<const Key> batch(keys_.data() + at_, n);
    at_ += n;
    return read_(batch);
  }
  bool done() const override { return !read_keys_ && at_ >= keys_.size(); }
  std::size_t heldBytes() const override { return key_bytes_ + (shared_ ? shared_() : 0); }
  // Keys there are (once read).
  std::size_t size() const { return keys_.size(); }

 private:
  void hold(std::vector<Key> keys) {
    read_keys_ = nullptr;
    keys_ = std::move(keys);
    key_bytes_ = sizeof(*this) + keys_.capacity() * sizeof(Key);
    for (const Key& k : keys_) key_bytes_ += keyBytes(k) - sizeof(Key);
  }

  std::vector<Key> keys_;
  std::size_t at_ = 0;
  ReadKeys read_keys_;  // set while the keys are not read yet
  Read read_;
  std::function<std::size_t()> shared_;
  std::size_t key_bytes_ = 0;
};

template <class Key, class T, class E>
std::unique_ptr<Batches<T, E>> keyedBatches(std::vector<Key> keys, typename KeyedBatches<Key, T, E>::Read read,
                                            std::function<std::size_t()> shared = {}) {
  return std::make_unique<KeyedBatches<Key, T, E>>(std::move(keys), std::move(read), std::move(shared));
}

template <class Key, class T, class E>
std::unique_ptr<Batches<T, E>> keyedBatches(typename KeyedBatches<Key, T, E>::ReadKeys read_keys,
                                            typename KeyedBatches<Key, T, E>::Read read,
                                            std::function<std::size_t()> shared = {}) {
  return std::make_unique<KeyedBatches<Key, T, E>>(std::move(read_keys), std::move(read), std::move(shared));
}

// Batches of another kind made from each batch of `from` by `map`, which
// gets the batch or its error (as an operation turns a store's rows into its
// own, filtering or failing them).
template <class T, class E, class U, class F>
class MappedBatches final : public Batches<U, F> {
 public:
  using Map = std::function<std::expected<std::vector<U>, F>(std::expected<std::vector<T>, E>&& batch)>;
  MappedBatches(std::unique_ptr<Batches<T, E>> from, Map map) : from_(std::move(from)), map_(std::move(map)) {}
  std::expected<bool, F> endsWithin(std::size_t keys) override {
    auto ends = from_->endsWithin(keys);
    if (ends) return *ends;
    // The failure as `map` turns a failed batch into one of its own.
    auto mapped = map_(std::unexpected(std::move(ends.error())));
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    return false;
  }
  std::expected<std::vector<U>, F> next(std::size_t keys) override { return map_(from_->next(keys)); }
  bool done() const override { return from_->done(); }
  std::size_t heldBytes() const override { return from_->heldBytes(); }

 private:
  std::unique_ptr<Batches<T, E>> from_;
  Map map_;
};

template <class U, class F, class T, class E>
std::unique_ptr<Batches<U, F>> mapBatches(std::unique_ptr<Batches<T, E>> from,
                                          typename MappedBatches<T, E, U, F>::Map map) {
  return std::make_unique<MappedBatches<T, E, U, F>>(std::move(from), std::move(map));
}

// A list already held, handed out in batches.
template <class T, class E>
class HeldBatches final : public Batches<T, E> {
 public:
  explicit HeldBatches(std::vector<T> rows, std::size_t bytes = 0) : rows_(std::move(rows)), bytes_(bytes) {}
  std::expected<bool, E> endsWithin(std::size_t keys) override { return rows_.size() - at_ <= keys; }
  std::expected<std::vector<T>, E> next(std::size_t keys) override {
    const std::size_t n = std::min(std::max<std::size_t>(keys, 1), rows_.size() - at_);
    std::vector<T> out(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(at_)),
                       std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(at_ + n)));
    at_ += n;
    return out;
  }
  bool done() const override { return at_ >= rows_.size(); }
  std::size_t heldBytes() const override { return sizeof(*this) + rows_.capacity() * sizeof(T) + bytes_; }

 private:
  std::vector<T> rows_;
  std::size_t at_ = 0;
  std::size_t bytes_;
};

template <class T, class E>
std::unique_ptr<Batches<T, E>> heldBatches(std::vector<T> rows, std::size_t bytes = 0) {
  return std::make_unique<HeldBatches<T, E>>(std::move(rows), bytes);
}

}  // namespace vd::utils
