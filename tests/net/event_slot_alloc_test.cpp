// Counts every allocation of the program (operator new is replaced here),
// to hold the slot to its promise: after a reader's first wait, waiting
// again and publishing allocate nothing.

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/event_slot.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Not inlined: GCC would see free() called on a pointer from operator new
// at the inlined call site and warn of a mismatched pair.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vantro {
namespace {

struct Record {
  int value = 0;
};

// Publishes 2000 values, each after the one reader has gone back to its
// wait, and waits until the reader has seen it; returns how many
// allocations the last 1980 rounds made.
long allocations_after_warm_up(LinkHandle<Record>& handle, const std::atomic<int>& seen) {
  auto& wakers = handle.slot()->wakers();
  // Every round is a real wait: the reader is suspended before the
  // publication comes.
  auto publish_and_wait = [&](int value) {
    while (wakers.size_for_test() != 1) std::this_thread::yield();
    handle.publish(Record{value});
    while (seen.load() != value) std::this_thread::yield();
  };
  for (int i = 1; i <= 20; ++i) publish_and_wait(i);
  allocations.store(0);
  counting.store(true);
  for (int i = 21; i <= 2000; ++i) publish_and_wait(i);
  counting.store(false);
  return allocations.load();
}

TEST(EventSlotAllocations, WaitingAgainAndPublishingAllocateNothing) {
  auto [handle, reader] = make_event_slot(Record{});
  asio::io_context loop;
  std::atomic<int> seen{0};
  asio::co_spawn(loop,
                 [&seen, r = reader]() mutable -> asio::awaitable<void> {
                   while (co_await r.changed() == SlotChange::changed) seen.store(r.read_and_mark_seen().value);
                 },
                 asio::detached);
  std::thread loop_thread([&] { loop.run(); });
  EXPECT_EQ(allocations_after_warm_up(handle, seen), 0);

  { LinkHandle<Record> gone = std::move(handle); }
  loop_thread.join();
}

// A task that waits for the slot on a wait of its own (through a watch)
// allocates nothing per turn either, and the close still wakes it.
TEST(EventSlotAllocations, WaitingThroughAWatchAllocatesNothing) {
  auto [handle, reader] = make_event_slot(Record{});
  asio::io_context loop;
  std::atomic<int> seen{0};
  std::atomic<bool> ended{false};
  asio::co_spawn(loop,
                 [&seen, &ended, r = reader]() mutable -> asio::awaitable<void> {
                   auto executor = co_await asio::this_coro::executor;
                   LoopWake wake(executor);
                   SlotWatch watch = r.watch(executor);
                   for (;;) {
                     while (!watch.ready()) {
                       SlotWatch::Armed armed(watch, wake);
                       if (watch.ready()) break;
                       co_await wake.wait();
                     }
                     if (r.try_changed() == SlotChange::closed) break;
                     seen.store(r.read_and_mark_seen().value);
                   }
                   ended.store(true);
                 },
                 asio::detached);
  std::thread loop_thread([&] { loop.run(); });
  EXPECT_EQ(allocations_after_warm_up(handle, seen), 0);
  while (handle.slot()->wakers().size_for_test() != 1) std::this_thread::yield();
  { LinkHandle<Record> gone = std::move(handle); }
  loop_thread.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace vantro
