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
// A hash stands by how long its key had been quiet when it asked: since the
// key's last attempt (taken or refused) or the end of its last hash, counted
// in powers of two of a millisecond, a key never seen the quietest. Of the keys
// running the fewest, the one whose waiting hash stands quietest is served
// first, then the one whose last hash began longest ago. A full room takes a
// quieter newcomer in the place of the least quiet: a flooder, whose attempts
// follow one another, stands behind an address that had not asked for a while,
// so a flood from many addresses slows that address's sign-in but does not
// keep it out. Keys with nothing waiting or running are remembered (compactly,
// up to a bound) with their last activity; a key not remembered counts as
// active when the latest of those forgotten was, so that being forgotten never
// makes a key quieter.

#include <chrono>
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
  using Clock = std::chrono::steady_clock;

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
    // stands less quiet; otherwise it is refused.
    std::size_t room = 1;
    // Keys with nothing waiting or running remembered with their last
    // activity; past this many the one active longest ago is forgotten.
    std::size_t remembered = 0;
    // Scheduling priority (nice value) of the hashing threads.
    int nice = 0;
    // The clock keys are quiet by (tests); the steady clock when empty.
    std::function<Clock::time_point()> now;
  };

  // The server's limits on a machine of `cores` cores: all cores but one
  // hash, a key half of them at most while another waits (so one key's flood
  // leaves the others free threads), a key has as many waiting as there are
  // threads (at least 4), 64 wait in all, and 65,536 idle keys are
  // remembered (about 100 bytes each).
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
    // queue is stopping), or when the connection of the handler's request
    // gave its place up before the job began (http::StopWhenGivenUp). A
    // place runs one job.
    bool run(std::function<void()> job);

   private:
    friend class PasswordHashing;
    Place(PasswordHashing& queue, std::unique_ptr<Job> job);

    PasswordHashing* queue_;
    std::unique_ptr<Job> job_;
  };

  // A place for a hash of `key`, or none (a refusal, which counts as the
  // key's activity as any attempt does): the key has waiting_per_key hashes
  // waiting while another key waits, or the room is full and no place can be
  // taken.
  std::optional<Place> enter(std::string_view key);

  // enter and Place::run in one; false when refused.
  bool run(std::string_view key, std::function<void()> job);

  // Hashes whose work is known, waiting for a thread.
  std::size_t ready();
  // Keys remembered with nothing waiting or running.
  std::size_t remembered();

 private:
  enum class State { placed, ready, running, done, refused };

  // What is known of a key between its attempts: its last activity (an
  // attempt, or the end of a hash; none: never seen) and the start of its
  // last hash (a stamp of the queue's counter, 0 for none).
  struct Seen {
    std::optional<Clock::time_point> active;
    std::uint64_t started = 0;
  };

  struct Job {
    std::function<void()> work;
    State state = State::placed;
    std::uint64_t arrival = 0;
    // How long its key had been quiet when the place was taken, as
    // bit_width(milliseconds); kNeverSeen for a key never seen.
    unsigned quiet = 0;
    Key* key = nullptr;
    std::condition_variable finished;
  };

  // A key with a hash waiting or running.
  struct Key {
    std::string name;
    std::deque<Job*> waiting;  // placed or ready, in arrival order
    std::size_t running = 0;
    Seen seen;
  };

  // An idle key remembered, by the hash of its name.
  struct Idle {
    Seen seen;
    std::list<std::uint64_t>::iterator where;  // in idle_order_
  };

  void work();
  Job* pick();
  // A job that has not begun leaves its place, refused.
  void withdraw(Job& job);
  void leave(Job& job);
  Key& activate(std::string_view name);
  void settle(Key& key);
  Seen seenOf(std::string_view name) const;
  unsigned quietSince(const Seen& seen, Clock::time_point now) const;
  void refuse(std::string_view name, Key* key, Clock::time_point now);
  void remember(std::uint64_t hash, Seen seen);
  Job* displaceable(const Key* key, std::size_t has, unsigned quiet);
  Clock::time_point now() const;

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Key> keys_;
  // The idle keys remembered, and their order: the one active longest ago
  // first. `forgotten_` is the latest activity and hash of those forgotten: a
  // key not remembered is taken to have been that active.
  std::unordered_map<std::uint64_t, Idle> idle_;
  std::list<std::uint64_t> idle_order_;
  Seen forgotten_;
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  std::uint64_t counter_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vd::app
