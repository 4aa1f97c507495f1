#pragma once

// The password hashing queue. bcrypt costs about a second of one core, so
// hashes run on threads of their own, at a lower scheduling priority than the
// request threads, and those who wait for them take turns by key (a client
// address, or a signed-in user): each key has a share of the threads and of
// the waiting room, so one key's flood neither holds every hashing thread nor
// keeps another key's hash waiting behind its own.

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
    // Hashes of one key running at once.
    std::size_t running_per_key = 1;
    // Hashes of one key waiting at once; one more is refused.
    std::size_t waiting_per_key = 1;
    // Hashes waiting in all, and so keys with a hash waiting. When it is
    // full, a key takes the newest place of the key with the most waiting
    // if that key has at least two more waiting than it; otherwise it is
    // refused.
    std::size_t room = 1;
    // Keys whose hashes have all ended, remembered with their last turn (so
    // that one coming back waits behind those whose turn is older); past
    // this many the one idle longest is forgotten.
    std::size_t remembered = 0;
    // Scheduling priority (nice value) of the hashing threads.
    int nice = 0;
  };

  // The server's limits on a machine of `cores` cores: all cores but one
  // hash, a key half of them at most (so one key's flood leaves the others
  // free threads), a key has as many waiting as there are threads (at least
  // 4), 64 wait in all, and 1,024 idle keys are remembered.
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

  // A place for a hash of `key`, or none: the key has waiting_per_key hashes
  // waiting, or the room is full and no key has two more waiting than it.
  std::optional<Place> enter(std::string_view key);

  // enter and Place::run in one; false when refused.
  bool run(std::string_view key, std::function<void()> job);

  // Hashes whose work is known, waiting for a thread.
  std::size_t ready();

 private:
  enum class State { placed, ready, running, done, refused };

  struct Job {
    std::function<void()> work;
    State state = State::placed;
    std::uint64_t arrival = 0;
    Key* key = nullptr;
    std::condition_variable finished;
  };

  struct Key {
    std::string name;
    std::deque<Job*> waiting;  // placed or ready, in arrival order
    std::size_t running = 0;
    std::uint64_t last_started = 0;   // 0: none started while it was remembered
    bool active = false;              // it has a hash waiting or running
    std::list<Key*>::iterator where;  // in active_ or in idle_
  };

  void work();
  Job* pick();
  void leave(Job& job);
  Key& activate(std::string_view name);
  void settle(Key& key);

  const Limits limits_;
  std::mutex mu_;
  std::condition_variable wake_;
  // Every key known; those with hashes waiting or running, and the idle ones
  // remembered, the one idle longest first.
  std::unordered_map<std::string, Key> keys_;
  std::list<Key*> active_, idle_;
  std::size_t waiting_ = 0;
  std::uint64_t counter_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vd::app
