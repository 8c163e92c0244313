#include "net/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace vantro {

namespace pool_detail {
namespace {

// Threads start when a job finds none idle and end after a minute without
// work, so an idle program keeps none.
class BlockingPool {
 public:
  void submit(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A woken thread counts as idle until it has the lock again, so jobs
    // handed in back to back would all land on one wake-up; wake one only
    // while waiting threads outnumber the queue, else start one.
    if (idle_ >= static_cast<int>(jobs_.size())) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= MAX_THREADS) return;  // a running thread takes it next
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      if (threads_ == 0) {
        auto dropped = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();  // the dropped job reports its failure outside the lock
      }
    }
  }

 private:
  static constexpr int MAX_THREADS = 64;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool have = wake_.wait_for(lock, std::chrono::seconds(60), [this] { return !jobs_.empty(); });
      --idle_;
      if (!have) {
        --threads_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> jobs_;
  int threads_ = 0;
  int idle_ = 0;
};

BlockingPool& pool() {
  // Never destroyed: detached pool threads may still use it at exit.
  static BlockingPool* instance = new BlockingPool;
  return *instance;
}

}  // namespace

void submit(std::unique_ptr<Job> job) { pool().submit(std::move(job)); }

}  // namespace pool_detail

}  // namespace vantro
