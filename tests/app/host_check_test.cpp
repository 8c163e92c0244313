/*
 * Checks the parts of the host check that can be computed without a process, a window or a real
 * clock: the curl command, the test for a healthy answer, the loop that repeats checks, the
 * decision on a finished check and the splash's measures. The loop takes its check, its clock and
 * its sleep as callbacks, and FakeChecks supplies all three over one counter, so start times come
 * out exact. The decision is tested as a table whose inputs include the current and the answer's
 * generation.
 */
#include "app/host_check.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

using namespace std::chrono_literals;
using A = HostCheckedAction;

TEST(HostCheck, CurlCommand) {
  // The folder may or may not end in a backslash, and the path must come out with a single one
  // either way.
  EXPECT_EQ(curl_program(L"C:\\windows"), L"C:\\windows\\System32\\curl.exe");
  EXPECT_EQ(curl_program(L"D:\\Win\\"), L"D:\\Win\\System32\\curl.exe");
  EXPECT_EQ(curl_program(std::nullopt), L"C:\\Windows\\System32\\curl.exe");
  // The "--" ends curl's options, so the URL after it cannot be taken for one, whatever it begins
  // with.
  const std::vector<std::wstring> expected{L"-s",  L"--proto", L"=https,http", L"--max-time", L"2", L"--max-filesize",
                                           L"64", L"--",      L"https://rooms.example:8443/health"};
  EXPECT_EQ(curl_arguments("https://rooms.example:8443"), expected);
  EXPECT_EQ(curl_arguments("http://[::1]:3000").back(), L"http://[::1]:3000/health");
}

TEST(HostCheck, OnlyTheExactAnswerOfASuccessfulRunIsHealthy) {
  EXPECT_EQ(HOST_HEALTH_ANSWER.size(), 9u);
  EXPECT_TRUE(is_healthy_answer(true, 0, HOST_HEALTH_ANSWER));
  EXPECT_FALSE(is_healthy_answer(false, 0, HOST_HEALTH_ANSWER));
  // A nonzero status refuses even the exact answer.
  EXPECT_FALSE(is_healthy_answer(true, 28, HOST_HEALTH_ANSWER));
  EXPECT_FALSE(is_healthy_answer(true, 0, std::string(HOST_HEALTH_ANSWER) + "\n"));
  EXPECT_FALSE(is_healthy_answer(true, 0, HOST_HEALTH_ANSWER.substr(0, 8)));
  EXPECT_FALSE(is_healthy_answer(true, 0, ""));
}

// A fake clock: each check takes `check_time`, each sleep what it is given.
struct FakeChecks {
  std::chrono::milliseconds now{0};
  std::chrono::milliseconds check_time{0};
  int healthy_at = -1;  // index of the first healthy check, -1 never
  int checks = 0;
  std::vector<std::chrono::milliseconds> started;
  bool run(std::chrono::seconds deadline) {
    return run_host_checks(
        [&] {
          // Noted before the clock moves, so `started` holds the times at which checks begin, not
          // end.
          started.push_back(now);
          now += check_time;
          // Compares the index before counting the check: with healthy_at 2 the third check
          // succeeds and checks ends at 3.
          return checks++ == healthy_at;
        },
        [&] { return std::chrono::steady_clock::duration(now); }, [&](std::chrono::milliseconds d) { now += d; },
        deadline);
  }
};

TEST(HostCheck, WorkerChecksEvery500MsUntilTheDeadline) {
  FakeChecks fast;
  EXPECT_FALSE(fast.run(5s));
  // Checks at 0, 500, ..., 5000: the one that ends at 5 s is the last.
  ASSERT_EQ(fast.checks, 11);
  EXPECT_EQ(fast.started.back(), 5000ms);
  FakeChecks slow;
  // The 500 ms pause runs from the end of a check, so starts lie 2000 + 500 = 2500 ms apart. The
  // check begun at 5000 ms still runs to its end at 7000 ms.
  slow.check_time = 2000ms;
  EXPECT_FALSE(slow.run(5s));
  // The second check ends at 4.5 s, before the deadline: one more.
  EXPECT_EQ(slow.started, (std::vector<std::chrono::milliseconds>{0ms, 2500ms, 5000ms}));
  FakeChecks once;
  // The deadline is looked at after a check, so even a deadline of zero gets one.
  EXPECT_FALSE(once.run(0s));
  EXPECT_EQ(once.checks, 1);
  FakeChecks third;
  third.healthy_at = 2;
  EXPECT_TRUE(third.run(5s));
  EXPECT_EQ(third.checks, 3);
}

TEST(HostCheck, AnswerDecisions) {
  const auto none = std::optional<std::chrono::steady_clock::duration>();
  struct Case {
    const char* name;
    std::uint64_t current, generation;
    bool healthy, splash;
    std::optional<std::chrono::steady_clock::duration> since;
    bool splash_failed;
    A expected;
  };
  // A healthy answer waits until the splash has been up for 600 ms: at 200 ms, 400 remain. The
  // rest is rounded up to whole milliseconds, so 599.5 ms still waits 1 ms rather than opening
  // early. A generation that differs, older or newer, is ignored before anything else counts.
  const Case cases[] = {
      {"stale healthy", 3, 2, true, true, 100ms, false, {A::ignore, 0}},
      {"stale failed", 3, 4, false, true, 100ms, false, {A::ignore, 0}},
      {"healthy at 200 ms", 3, 3, true, true, 200ms, false, {A::open_later, 400}},
      {"healthy at 0", 3, 3, true, true, 0ms, false, {A::open_later, 600}},
      {"healthy at 599.5 ms", 3, 3, true, true, 599500us, false, {A::open_later, 1}},
      {"healthy at 599.9999 ms", 3, 3, true, true, 599999999ns, false, {A::open_later, 1}},
      {"healthy at 600 ms", 3, 3, true, true, 600ms, false, {A::open_now, 0}},
      {"healthy after 2 s", 3, 3, true, true, 2s, false, {A::open_now, 0}},
      {"healthy, no splash shown", 3, 3, true, false, none, true, {A::open_now, 0}},
      {"healthy, splash gone", 3, 3, true, false, 100ms, false, {A::open_now, 0}},
      {"failed with splash", 3, 3, false, true, 5s, false, {A::show_retry, 0}},
      {"failed from the retry page", 3, 3, false, false, none, false, {A::stay, 0}},
      {"failed, its splash could not be made", 3, 3, false, false, none, true, {A::show_retry, 0}},
      // The splash went because the web app was opened another way.
      {"failed, splash gone", 3, 3, false, false, 100ms, false, {A::stay, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_host_checked(c.current, c.generation, c.healthy, c.splash, c.since, c.splash_failed), c.expected);
  }
}

TEST(HostCheck, SplashMeasures) {
  // Half of what is left over: (400 - 60 - 100) / 2 = 120. At 323 the 17 spare pixels halve to 8,
  // which is also the least a text that is too wide gets.
  EXPECT_EQ(splash_text_left(400, 60, 100), 120);
  EXPECT_EQ(splash_text_left(400, 60, 323), 8);  // 17 pixels spare is the least that centres
  EXPECT_EQ(splash_text_left(400, 60, 322), 9);
  EXPECT_EQ(splash_text_left(400, 60, 1000), 8);
  // The width grows as 160 * seconds / 5, so 2.5 s gives 80, but it stays between 12 and 160.
  EXPECT_EQ(splash_progress_width(0.0, true), 12);
  EXPECT_EQ(splash_progress_width(2.5, true), 80);
  EXPECT_EQ(splash_progress_width(5.0, true), 160);
  EXPECT_EQ(splash_progress_width(60.0, true), 160);
  EXPECT_EQ(splash_progress_width(2.5, false), 96);
}

}  // namespace
}  // namespace vantro
