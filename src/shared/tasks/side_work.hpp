#pragma once

// Work a thread hands to helper threads while it does its own share, taking
// each result back when it wants it (the parts of a long answer's batch, read
// side by side). The helpers are a few threads of the process, started when
// first needed and kept, so that no thread, with its stack and heap, is made
// again for every batch. Work that no helper has begun by the time its result
// is wanted is done by the thread that wants it: a pool busy with other
// answers' work slows a batch down to the speed of one thread, never stops it.
// The work joins the failure scope of the thread that handed it over
// (platform/failure), so that a busy or failed service it meets reaches that
// request's answer as if met there.
//
//   tasks::SideWork beside([&] { second = readPart(1); });
//   first = readPart(0);
//   beside.wait();  // second is there now

#include <cstddef>
#include <functional>
#include <memory>

namespace vd::tasks {

class SideWork {
 public:
  // Hands `work` to a helper (it runs there, or in wait()).
  explicit SideWork(std::function<void()> work);
  // Waits for the work (wait()), dropping an exception it threw.
  ~SideWork();
  SideWork(const SideWork&) = delete;
  SideWork& operator=(const SideWork&) = delete;

  // Returns once the work is done: at once when a helper has done it, after
  // it when a helper is doing it, else after doing it here. An exception the
  // work threw is thrown here.
  void wait();

  // Helper threads at most (each started when more work waits than helpers idle).
  static constexpr std::size_t kHelpers = 8;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vd::tasks
