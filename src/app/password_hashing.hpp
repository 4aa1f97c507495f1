#pragma once

// The password hashing queue. bcrypt costs about a second of one core, so
// hashes run on threads of their own, at a lower scheduling priority than the
// request threads, and those who wait for them take turns by key (a client
// address, or a signed-in user).
//
// Each key has a share of the threads and of the waiting room, so that one
// key's flood neither holds every hashing thread nor keeps another key's hash
// waiting behind its own. A key alone borrows past its share: while no other
// key has a hash waiting, its hashes run on every thread but one (the one left
// lets another key's hash start at once) and wait beyond its waiting share, up
// to the whole room. As soon as another key waits, it is held to its share
// again: no new borrowed run, and its further hashes past its waiting share
// are refused; the hashes it already has waiting keep their places.
//
// Keys stand by what they did lately: a key refused lately stands behind one
// refused longer ago or never, and then a key whose last hash began lately
// behind one whose last hash began longer ago. The key standing best is served
// first among those running the fewest, and a full room takes a newcomer in
// the place of a key standing worse (unless the newcomer was refused since its
// last hash began), so that a flood from many addresses, whose attempts are
// refused over and over, slows another address's sign-in but does not keep it
// out. Keys with nothing waiting or running are
// remembered (compactly, up to a bound) with where they stand; a key not
// remembered stands where the worst of those forgotten stood, so that being
// forgotten never moves a key ahead.

#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vd::app {

class PasswordHashing {
 public:
  struct Limits {
    // Hashing threads.
    std::size_t threads = 1;
    // Hashes of one key running at once while another key waits; alone, a
    // key runs on every thread but one.
    std::size_t running_per_key = 1;
    // Hashes of one key waiting at once while another key waits; one more is
    // refused. Alone, a key waits up to the room.
    std::size_t waiting_per_key = 1;
    // Hashes waiting in all. When it is full, a key takes the newest place of
    // another key that has at least two more waiting than it, or one more and
    // stands worse (if it was not refused since its last hash began);
    // otherwise it is refused.
    std::size_t room = 1;
    // Keys with nothing waiting or running remembered with where they stand;
    // past this many the one that did anything longest ago is forgotten.
    std::size_t remembered = 0;
    // Scheduling priority (nice value) of the hashing threads.
    int nice = 0;
  };

  // The server's limits on a machine of `cores` cores: all cores but one
  // hash, a key half of them at most while another waits (so one key's flood
  // leaves the others free threads), a key has as many waiting as there are
  // threads (at least 4), 64 wait in all, and 65,536 idle keys are
  // remembered (about 90 bytes each).
  static Limits ForCores(unsigned cores);

  explicit PasswordHashing(Limits limits);
  // Refuses every hash still waiting and waits for those that run.
  ~PasswordHashing();
  PasswordHashing(const PasswordHashing&) = delete;
  PasswordHashing& operator=(const PasswordHashing&) = delete;

 private:
  struct Job;
  struct Key;

 public:
  // A hash's place in the queue, taken before its work is known (a sign-in
  // takes its place before it reads the user, so that a refused attempt
  // costs no read). A place that goes unused is given back.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    ~Place();

    // Runs `job` on a hashing thread in its key's turn and waits for it;
    // meanwhile the handler thread gives up its running place. False, with
    // `job` not run, when the place went to another key meanwhile (or the
    // queue is stopping). A place runs one job.
    bool run(std::function<void()> job);

   private:
    friend class PasswordHashing;
    Place(PasswordHashing& queue, std::unique_ptr<Job> job);

    PasswordHashing* queue_;
    std::unique_ptr<Job> job_;
  };

  // A place for a hash of `key`, or none (a refusal, which counts against
  // where the key stands): the key has waiting_per_key hashes waiting while
  // another key waits, or the room is full and no place can be taken.
  std::optional<Place> enter(std::string_view key);

  // enter and Place::run in one; false when refused.
  bool run(std::string_view key, std::function<void()> job);

  // Hashes whose work is known, waiting for a thread.
  std::size_t ready();
  // Keys remembered with nothing waiting or running.
  std::size_t remembered();

 private:
  enum class State { placed, ready, running, done, refused };

  // Where a key stands: its last refusal and the start of its last hash
  // (stamps of one counter, 0 for none). The lesser stands better.
  struct Standing {
    std::uint64_t refused = 0;
    std::uint64_t started = 0;
    auto operator<=>(const Standing&) const = default;
  };

  struct Job {
    std::function<void()> work;
    State state = State::placed;
    std::uint64_t arrival = 0;
    // The key's last refusal when the place was taken: a place keeps where
    // its key stood, whatever the key's later attempts meet.
    std::uint64_t refused_before = 0;
    Key* key = nullptr;
    std::condition_variable finished;
  };

  // A key with a hash waiting or running.
  struct Key {
    std::string name;
    std::deque<Job*> waiting;  // placed or ready, in arrival order
    std::size_t running = 0;
    Standing standing;
  };

  // An idle key remembered, by the hash of its name.
  struct Idle {
    Standing standing;
    std::list<std::uint64_t>::iterator where;  // in idle_order_
  };

  void work();
  Job* pick();
  void leave(Job& job);
  Key& activate(std::string_view name);
  void settle(Key& key);
  std::optional<Standing> rememberedStanding(std::string_view name) const;
  void refuse(std::string_view name, Key* key);
  void remember(std::uint64_t hash, Standing standing);
  Job* displaceable(const Key* key, std::size_t has, Standing standing, bool by_standing);

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Key> keys_;
  // The idle keys remembered, and their order: the one that did anything
  // longest ago first. `forgotten_` is where the worst of those forgotten
  // stood: a key not remembered stands there.
  std::unordered_map<std::uint64_t, Idle> idle_;
  std::list<std::uint64_t> idle_order_;
  Standing forgotten_;
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  std::uint64_t counter_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vd::app
