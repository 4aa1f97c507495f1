#include "shared/tasks/side_work.hpp"

#include "platform/failure/failure.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace unit_shared_tasks {

namespace {

using vd::tasks::SideWork;

// Every work runs once and its result is there after wait(); one that throws
// throws in wait().
TEST(SideWork, EachWorkRunsOnceAndItsFailureComesBackAtTheWait) {
  std::vector<int> results(100, 0);
  {
    std::deque<SideWork> works;
    for (int i = 0; i < 100; ++i) works.emplace_back([&results, i] { results[i] += i; });
    for (auto& w : works) w.wait();
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i], i);
  SideWork failing([] { throw std::runtime_error("part failed"); });
  EXPECT_THROW(failing.wait(), std::runtime_error);
}

// With every helper busy, a work no helper has begun is done by the thread
// that waits for it.
TEST(SideWork, AWorkNoHelperBeganIsDoneByItsWaiter) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> holding = 0;
  std::deque<SideWork> busy;
  for (std::size_t i = 0; i < SideWork::kHelpers; ++i) {
    busy.emplace_back([&] {
      ++holding;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
  }
  for (int i = 0; i < 500 && holding < static_cast<int>(SideWork::kHelpers); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::thread::id ran_on;
  SideWork mine([&] { ran_on = std::this_thread::get_id(); });
  mine.wait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

// A busy service met by a work on a helper counts in the failure scope of
// the thread that handed the work over: the request's answer says "busy",
// not "not found".
TEST(SideWork, AFailureMetOnAHelperReachesTheScopeOfItsRequest) {
  vd::failure::Scope request;
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  SideWork work([&] {
    ran_on = std::this_thread::get_id();
    vd::failure::record(vd::failure::Kind::busy);
    ran = true;
  });
  for (int i = 0; i < 2500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  work.wait();
  EXPECT_NE(ran_on, std::this_thread::get_id()) << "no helper took the work";
  EXPECT_EQ(request.worst(), vd::failure::Kind::busy);
}

}  // namespace

}  // namespace unit_shared_tasks
