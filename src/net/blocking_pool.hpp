#pragma once

// The process's pool for blocking work, and the wait for it on a loop.

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/event_slot.hpp"

namespace vantro {

namespace pool_detail {

struct Job {
  virtual ~Job() = default;
  virtual void run() noexcept = 0;
};

// Runs the job on a thread of the process's blocking pool (threads start on
// demand and end after a while without work). A job that cannot get a thread
// is destroyed without running.
void submit(std::unique_ptr<Job> job);

template <class R>
struct Outcome {
  std::mutex mutex;
  bool done = false;
  std::optional<R> value;
};

template <class R, class F>
struct BlockingJob final : Job {
  BlockingJob(F work, std::shared_ptr<Outcome<R>> outcome, std::shared_ptr<LoopGate> gate,
              std::weak_ptr<asio::steady_timer> wake)
      : work(std::move(work)), outcome(std::move(outcome)), gate(std::move(gate)), wake(std::move(wake)) {}
  ~BlockingJob() override { finish(std::nullopt); }
  void run() noexcept override {
    std::optional<R> result;
    try {
      result.emplace(work());
    } catch (...) {
    }
    finish(std::move(result));
  }
  void finish(std::optional<R> result) noexcept {
    if (finished) return;
    finished = true;
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(result);
      outcome->done = true;
    }
    // Only a weak reference crosses threads: the timer belongs to the loop.
    gate->post([wake = wake] {
      if (auto timer = wake.lock()) timer->cancel();
    });
  }
  F work;
  std::shared_ptr<Outcome<R>> outcome;
  std::shared_ptr<LoopGate> gate;
  std::weak_ptr<asio::steady_timer> wake;
  bool finished = false;
};

}  // namespace pool_detail

// Loop thread. Runs `work` on the blocking pool and waits for it without
// blocking the loop. None when the work threw or found no thread. The work
// must own what it uses: it may outlive the server. Name the work before
// the co_await: GCC 12 destroys a lambda temporary that holds captures
// twice when it appears inside a co_await expression.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> run_blocking(F work) {
  static_assert(!std::is_void_v<R>, "return a value from blocking work");
  auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<pool_detail::Outcome<R>>();
  auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  pool_detail::submit(std::make_unique<pool_detail::BlockingJob<R, F>>(std::move(work), outcome,
                                                                       loop_gate(executor), wake));
  for (;;) {
    {
      std::lock_guard lock(outcome->mutex);
      if (outcome->done) co_return std::move(outcome->value);
    }
    boost::system::error_code ignored;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  }
}

}  // namespace vantro
