#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/blocking_pool.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

// What the jobs of one test report, and the gate that holds a slow job.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  int quick_done = 0;
  bool release_slow = false;

  template <class Pred>
  bool wait_for(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

struct QuickJob final : pool_detail::Job {
  explicit QuickJob(std::shared_ptr<Board> board) : board(std::move(board)) {}
  void run() noexcept override {
    std::lock_guard lock(board->mutex);
    ++board->quick_done;
    board->changed.notify_all();
  }
  std::shared_ptr<Board> board;
};

struct SlowJob final : pool_detail::Job {
  explicit SlowJob(std::shared_ptr<Board> board) : board(std::move(board)) {}
  void run() noexcept override {
    board->wait_for(5s, [&] { return board->release_slow; });
  }
  std::shared_ptr<Board> board;
};

// Jobs handed in one right after the other while fewer threads wait than
// jobs arrive: each job still gets a thread, so quick work never queues
// behind a slow job (a search must not wait for another search's child).
TEST(BlockingPool, JobsArrivingTogetherDoNotQueueBehindASlowOne) {
  for (int round = 0; round < 5; ++round) {
    auto board = std::make_shared<Board>();
    // One job first, so that a thread of the pool is left waiting for work.
    pool_detail::submit(std::make_unique<QuickJob>(board));
    ASSERT_TRUE(board->wait_for(2s, [&] { return board->quick_done == 1; }));
    std::this_thread::sleep_for(20ms);

    pool_detail::submit(std::make_unique<SlowJob>(board));
    for (int i = 0; i < 4; ++i) pool_detail::submit(std::make_unique<QuickJob>(board));
    bool all_quick = board->wait_for(1s, [&] { return board->quick_done == 5; });
    {
      std::lock_guard lock(board->mutex);
      board->release_slow = true;
      board->changed.notify_all();
    }
    ASSERT_TRUE(all_quick) << "round " << round << ": " << board->quick_done - 1
                           << " of 4 quick jobs ran while the slow one held its thread";
  }
}

}  // namespace
}  // namespace vantro
