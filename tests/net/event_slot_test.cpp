#include "net/event_slot.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vantro {
namespace {

struct Record {
  int value = 0;
  bool operator==(const Record&) const = default;
};

TEST(EventSlot, VersionCountsPublicationsAndBitZeroIsClosed) {
  auto [handle, reader] = make_event_slot(Record{7});
  auto slot = reader.slot();
  EXPECT_EQ(slot->version(), 0u);
  handle.publish(Record{1});
  handle.publish(Record{1});  // unchanged value still counts
  handle.modify([](Record& r) { r.value += 5; });
  EXPECT_EQ(slot->version(), 6u);
  EXPECT_EQ(reader.read_and_mark_seen(), Record{6});
  EXPECT_EQ(reader.seen(), 6u);
  { LinkHandle<Record> gone = std::move(handle); }
  EXPECT_EQ(slot->version(), 7u);
  EXPECT_EQ(slot->writers().load(), 0u);
}

TEST(EventSlot, ReaderCopiesCountAndKeepSeen) {
  auto [handle, reader] = make_event_slot(Record{});
  EXPECT_EQ(handle.reader_count(), 1u);
  handle.publish(Record{2});
  (void)reader.read_and_mark_seen();
  {
    EventReader<Record> copy = reader;
    EXPECT_EQ(handle.reader_count(), 2u);
    EXPECT_EQ(copy.seen(), 2u);
    EventReader<Record> moved = std::move(copy);
    EXPECT_EQ(handle.reader_count(), 2u);
  }
  EXPECT_EQ(handle.reader_count(), 1u);
}

// Runs `changed` once on a fresh loop and returns what it reported.
SlotChange changed_now(EventReader<Record>& reader) {
  asio::io_context loop;
  std::optional<SlotChange> result;
  asio::co_spawn(loop, [&]() -> asio::awaitable<void> { result = co_await reader.changed(); },
                 asio::detached);
  loop.run();
  EXPECT_TRUE(result.has_value());
  return result.value_or(SlotChange::closed);
}

TEST(EventSlot, UnseenPublicationIsReportedBeforeClosed) {
  auto [handle, reader] = make_event_slot(Record{});
  handle.publish(Record{3});
  { LinkHandle<Record> gone = std::move(handle); }
  EXPECT_EQ(changed_now(reader), SlotChange::changed);
  EXPECT_EQ(reader.read_and_mark_seen(), Record{3});
  EXPECT_EQ(changed_now(reader), SlotChange::closed);
  EXPECT_EQ(changed_now(reader), SlotChange::closed);
}

TEST(EventSlot, PublicationsWhileBusyMergeIntoOneChange) {
  auto [handle, reader] = make_event_slot(Record{});
  for (int i = 1; i <= 10; ++i) handle.publish(Record{i});
  EXPECT_EQ(changed_now(reader), SlotChange::changed);
  EXPECT_EQ(reader.read_and_mark_seen(), Record{10});
  handle.publish(Record{11});
  EXPECT_EQ(changed_now(reader), SlotChange::changed);
}

// Readers suspended on a loop thread are woken by publications and by the
// close from another thread; every reader sees the last record.
TEST(EventSlot, WaitingReadersWakeOnPublishAndClose) {
  auto [handle, reader] = make_event_slot(Record{});
  asio::io_context loop;
  constexpr int READERS = 3;
  std::atomic<int> last[READERS] = {};
  std::atomic<int> ready{0};
  for (int i = 0; i < READERS; ++i) {
    asio::co_spawn(loop,
                   [&, i, r = reader]() mutable -> asio::awaitable<void> {
                     ready.fetch_add(1);
                     while (co_await r.changed() == SlotChange::changed)
                       last[i].store(r.read_and_mark_seen().value);
                   },
                   asio::detached);
  }
  std::thread loop_thread([&] { loop.run(); });
  while (ready.load() < READERS) std::this_thread::yield();
  for (int i = 1; i <= 1000; ++i) handle.publish(Record{i});
  { LinkHandle<Record> gone = std::move(handle); }
  loop_thread.join();  // returns only when every reader saw closed
  for (auto& value : last) EXPECT_EQ(value.load(), 1000);
}

// The reader's loop is destroyed while the reader waits; the writer goes on
// publishing and closing without touching the dead loop.
TEST(EventSlot, PublishingAfterTheLoopDiedIsSafe) {
  auto [handle, reader] = make_event_slot(Record{});
  {
    asio::io_context loop;
    asio::co_spawn(loop,
                   [r = reader]() mutable -> asio::awaitable<void> {
                     while (co_await r.changed() == SlotChange::changed) (void)r.read_and_mark_seen();
                   },
                   asio::detached);
    loop.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handle.reader_count(), 2u);
  }
  EXPECT_EQ(handle.reader_count(), 1u);  // the suspended coroutine was dropped
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) handle.publish(Record{i});
  });
  writer.join();
  { LinkHandle<Record> gone = std::move(handle); }
  EXPECT_EQ(reader.slot()->wakers().size_for_test(), 0u);
}

// A kept completion that names no executor of its own still runs on the
// loop that kept it, and one still kept when the loop goes is destroyed
// with it, never run, also when it owns its own wait (as a suspended
// task owns the connection that holds its wait).
TEST(LoopWake, KeptCompletionsRunOnTheirLoopOrGoWithIt) {
  std::thread::id ran_on;
  auto kept_alive = std::make_shared<int>(0);
  std::thread::id loop_id;
  {
    asio::io_context loop;
    std::optional<LoopWake> wake;
    asio::post(loop, [&] {
      loop_id = std::this_thread::get_id();
      wake.emplace(loop.get_executor());
      wake->keep([&] { ran_on = std::this_thread::get_id(); });
      auto never_woken = std::make_shared<LoopWake>(loop.get_executor());
      never_woken->keep([never_woken, kept_alive] { ADD_FAILURE() << "a wait the loop dropped was run"; });
      EXPECT_TRUE(wake->waiting());
      wake->wake();
      EXPECT_FALSE(wake->waiting());
    });
    std::thread runner([&] { loop.run_for(std::chrono::milliseconds(100)); });
    runner.join();
    EXPECT_EQ(ran_on, loop_id);
    EXPECT_EQ(kept_alive.use_count(), 2);
    loop.stop();
  }
  EXPECT_EQ(kept_alive.use_count(), 1);
}

}  // namespace
}  // namespace vantro
