/*
 * Checks a queue with copyable senders and one receiver: items arrive in order, receiving doesn't
 * wait, and sending reports failure once the receiver is destroyed.
 */
#include "base/key_channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace vantro {
namespace {

TEST(KeyChannel, DeliversInOrderWithoutWaiting) {
  // unique_ptr can't be copied, so this also proves that items are moved all the way through.
  auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  EXPECT_TRUE(sender.send(std::make_unique<int>(1)));
  EXPECT_TRUE(sender.send(std::make_unique<int>(2)));
  std::optional<std::unique_ptr<int>> first = receiver.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 1);
  EXPECT_TRUE(sender.send(std::make_unique<int>(3)));
  std::deque<std::unique_ptr<int>> rest = receiver.drain();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(*rest[0], 2);
  EXPECT_EQ(*rest[1], 3);
  EXPECT_TRUE(receiver.drain().empty());
}

TEST(KeyChannel, SendFailsOnceTheReceiverIsGone) {
  auto weak = std::make_shared<int>(5);
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  {
    // Moving the receiver into this block ends its life at the closing brace, while the sender
    // lives on.
    auto gone = std::move(receiver);
    EXPECT_TRUE(sender.send(weak));
  }
  // The queued item went with the receiver.
  EXPECT_EQ(weak.use_count(), 1);
  // A refused item must not be kept, which the use count of one confirms afterwards.
  EXPECT_FALSE(sender.send(weak));
  EXPECT_EQ(weak.use_count(), 1);
}

TEST(KeyChannel, ManySendersOneReceiver) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([s = sender, t] {
      for (int i = 0; i < 1000; ++i) (void)s.send(t * 1000 + i);
    });
  }
  // drain takes only what is there already, so the senders must have finished first.
  for (auto& thread : threads) thread.join();
  std::deque<int> all = receiver.drain();
  ASSERT_EQ(all.size(), 4000u);
  // Each sender's items keep their order.
  std::vector<int> last(4, -1);
  for (int v : all) {
    // The value holds sender and position: 2005 is item 5 of sender 2. Items of different senders
    // may mix freely.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

}  // namespace
}  // namespace vantro
