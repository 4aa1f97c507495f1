#include "shared/tasks/side_work.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/failure/failure.hpp"

namespace vd::tasks {

struct SideWork::State {
  std::function<void()> work;
  failure::Scope* scope = nullptr;  // of the thread that handed the work over
  enum class Phase { Queued, Running, Done } phase = Phase::Queued;
  std::exception_ptr failed;
};

namespace detail_side_work {

using State = SideWork::State;

// The helpers of the process and the work waiting for them; one lock for
// both, held only to hand work over.
class Helpers {
 public:
  static Helpers& process() {
    // Never destroyed: its threads wait for work until the process ends.
    static Helpers* helpers = new Helpers();
    return *helpers;
  }

  void post(const std::shared_ptr<State>& state) {
    std::unique_lock lock(mu_);
    waiting_.push_back(state);
    // A helper for each waiting work, as far as there may be helpers.
    if (waiting_.size() > idle_ && started_ < SideWork::kHelpers) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        // No helper now: the work is done by whoever waits for it.
      }
    }
    lock.unlock();
    ready_.notify_one();
  }

  void wait(const std::shared_ptr<State>& state) {
    std::unique_lock lock(mu_);
    if (state->phase == State::Phase::Queued) {
      std::erase(waiting_, state);
      state->phase = State::Phase::Running;
      lock.unlock();
      run(*state);
      lock.lock();
      state->phase = State::Phase::Done;
      return;
    }
    done_.wait(lock, [&] { return state->phase == State::Phase::Done; });
  }

 private:
  Helpers() = default;

  static void run(State& state) {
    const failure::Join join(state.scope);
    try {
      state.work();
    } catch (...) {
      state.failed = std::current_exception();
    }
    state.work = nullptr;
  }

  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return !waiting_.empty(); });
      --idle_;
      std::shared_ptr<State> state = std::move(waiting_.front());
      waiting_.pop_front();
      state->phase = State::Phase::Running;
      lock.unlock();
      run(*state);
      lock.lock();
      state->phase = State::Phase::Done;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;  // work is waiting
  std::condition_variable done_;   // a helper finished a work
  std::deque<std::shared_ptr<State>> waiting_;
  std::size_t started_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace detail_side_work

SideWork::SideWork(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  state_->scope = failure::currentScope();
  detail_side_work::Helpers::process().post(state_);
}

SideWork::~SideWork() {
  try {
    wait();
  } catch (...) {
    // Dropped: a caller that wants the exception calls wait().
  }
}

void SideWork::wait() {
  detail_side_work::Helpers::process().wait(state_);
  if (auto failed = std::exchange(state_->failed, nullptr)) std::rethrow_exception(failed);
}

}  // namespace vd::tasks
