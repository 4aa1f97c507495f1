/*
 * Worker threads claim rows one by one through a shared index, split them, and push the resulting
 * rows into a bounded queue that the calling thread drains into `collect`. One mutex guards the
 * index, the queue and the count of running workers, and two condition variables signal room and
 * arrivals. A full queue holds the workers back until the caller catches up.
 */
#include "app/report_pool.hpp"

#include <algorithm>
#include <utility>

#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

void RunReportPool(const std::vector<domain::ReportRoute>& rows, std::size_t workers, std::size_t queue_capacity,
                   const std::function<void(const domain::ReportRoute&,
                                            const std::function<void(domain::ReportRoute&&)>&)>& split,
                   const std::function<void(domain::ReportRoute&&)>& collect, bool task_lines) {
  std::mutex mu;
  std::condition_variable not_full, not_empty;
  std::deque<domain::ReportRoute> queue;
  std::size_t next = 0;     // the next row to split
  std::size_t running = 0;  // tasks not yet finished
  std::atomic<int> busy{0};

  auto emit = [&](domain::ReportRoute&& out) {
    std::unique_lock lock(mu);
    // The capacity must be at least 1, or this wait could never end.
    not_full.wait(lock, [&] { return queue.size() < queue_capacity; });
    queue.push_back(std::move(out));
    not_empty.notify_one();
  };
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mu);
        if (next >= rows.size()) break;
        i = next++;
      }
      const std::string& id = rows[i].RouteID;
      const int started = ++busy;
      if (task_lines) vdlog::plain::Printf("[DEBUG] Cost split started for RouteID: %s, running: %d", id, started);
      split(rows[i], emit);
      const int left = --busy;
      if (task_lines) vdlog::plain::Printf("[DEBUG] Cost split finished for RouteID: %s, running: %d", id, left);
    }
    std::lock_guard lock(mu);
    // The last worker wakes the caller, which may be waiting on an empty queue that nothing will
    // fill again.
    if (--running == 0) not_empty.notify_all();
  };

  const std::size_t n = std::min(workers, rows.size());
  if (n == 0) return;
  // Set before any thread starts, as each worker counts it down.
  running = n;
  // Declared after the mutex, queue and lambdas, so the threads are joined before those are
  // destroyed.
  std::vector<std::jthread> threads;
  threads.reserve(n);
  for (std::size_t t = 0; t < n; ++t) threads.emplace_back(work);
  for (;;) {
    std::unique_lock lock(mu);
    not_empty.wait(lock, [&] { return !queue.empty() || running == 0; });
    // Empty after the wait means no worker is left, so nothing more can arrive.
    if (queue.empty()) break;
    domain::ReportRoute out = std::move(queue.front());
    queue.pop_front();
    not_full.notify_one();
    // Released first so that workers can go on emitting while `collect` runs.
    lock.unlock();
    collect(std::move(out));
  }
}

}  // namespace vd::app
