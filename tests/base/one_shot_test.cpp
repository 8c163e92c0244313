/*
 * Checks the sender and receiver pair from make_one_shot: a value or a dropped sender settles the
 * receiver, and on_settled reports that through a callback. Each test counts callback runs in a
 * local counter, so a missing or repeated wake shows up next to the result of send and take.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/one_shot.hpp"

using namespace vantro;

TEST(OneShot, SendWakesOnceAndDeliversTheValue) {
  auto [sender, receiver] = make_one_shot<std::string>();
  int wakes = 0;
  receiver.on_settled([&] { ++wakes; });
  EXPECT_FALSE(receiver.settled());
  EXPECT_TRUE(sender.send("reply"));
  EXPECT_FALSE(sender.send("again"));
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(receiver.settled());
  EXPECT_EQ(receiver.take(), "reply");
  // The first take moved the value out; the receiver stays settled but has nothing more to give.
  EXPECT_EQ(receiver.take(), std::nullopt);
}

TEST(OneShot, DroppedSenderSettlesEmptyAndLateCallbackRunsAtOnce) {
  auto [sender, receiver] = make_one_shot<int>();
  { auto gone = std::move(sender); }
  int wakes = 0;
  receiver.on_settled([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(receiver.settled());
  EXPECT_EQ(receiver.take(), std::nullopt);
}

TEST(OneShot, SendAfterTheReceiverIsGoneFailsAndWakesNobody) {
  auto [sender, receiver] = make_one_shot<int>();
  int wakes = 0;
  receiver.on_settled([&] { ++wakes; });
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
  EXPECT_EQ(wakes, 0);
}

TEST(OneShot, SettlesAcrossThreads) {
  auto [sender, receiver] = make_one_shot<int>();
  std::atomic<int> wakes{0};
  receiver.on_settled([&] { wakes.fetch_add(1); });
  // The sender moves into the thread's lambda, which must be mutable because captures are const
  // otherwise.
  std::thread other([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(7)); });
  other.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(receiver.take(), 7);
}
