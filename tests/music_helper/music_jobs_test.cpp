/*
 * Checks how jobs and cancels find each other by id, whichever comes first. A cancel for a running
 * job raises that job's flag, which the thread that began the job polls; a cancel for an unknown
 * id waits in an early list until a job with that id begins and takes it over. The list outlives a
 * single test and ages by a replaceable clock, so the fixture installs a fake one and clears out
 * old entries before each test body.
 */
#include "music_helper/music_jobs.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vantro {
namespace {

using namespace std::chrono_literals;

// Atomic because worker threads in these tests cancel jobs too, and a cancel may read the clock.
std::atomic<int64_t> fake_seconds{0};
std::chrono::steady_clock::time_point fake_now() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(fake_seconds.load()) + 1000000s);
}

class MusicJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_seconds = 0;
    set_music_job_clock(&fake_now);
    // Earlier tests' early cancels age out through a cancel that reaches the list.
    fake_seconds = 100000;
    cancel_job("purge-" + std::to_string(counter_++));
    fake_seconds = 200000;
    cancel_job("purge-" + std::to_string(counter_++));
  }
  void TearDown() override { set_music_job_clock(nullptr); }
  // Static, since the framework builds a new fixture for each test: the purge names must keep
  // differing across tests.
  static inline int counter_ = 0;
};

// The cut counts characters, not bytes: 70 two-byte letters shrink to 64 letters, which are 128
// bytes.
TEST_F(MusicJobs, IdIsTheFirst64CharactersUntrimmed) {
  std::string seventy_e;
  for (int i = 0; i < 70; ++i) seventy_e += "\xC3\xA9";
  std::string sixty_four_e;
  for (int i = 0; i < 64; ++i) sixty_four_e += "\xC3\xA9";
  EXPECT_EQ(job_id_of(seventy_e), sixty_four_e);
  EXPECT_EQ(job_id_of("  a  "), "  a  ");
  EXPECT_EQ(job_id_of(std::string(64, 'x') + "tail"), std::string(64, 'x'));
}

TEST_F(MusicJobs, RunningJobIsCancelledAndSeenByItsThreadOnly) {
  auto id = begin_music_job("search-1");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "search-1");
  EXPECT_FALSE(current_job_cancelled());
  bool other_thread_sees = true;
  std::thread([&] { other_thread_sees = current_job_cancelled(); }).join();
  EXPECT_TRUE(cancel_job("search-1"));
  EXPECT_TRUE(current_job_cancelled());
  std::thread([&] { other_thread_sees = current_job_cancelled(); }).join();
  EXPECT_FALSE(other_thread_sees);  // no current job there
  end_music_job(*id);
  EXPECT_FALSE(current_job_cancelled());
  // The return value tells the two outcomes apart: true flagged a running job, false means no
  // entry was found.
  EXPECT_FALSE(cancel_job("search-1"));  // ended: goes to the early list
  EXPECT_TRUE(is_pre_cancelled("search-1"));
}

TEST_F(MusicJobs, EmptyCancelStoresNothingAndEmptyJobGetsAMadeUpId) {
  size_t before = pre_cancelled_count();
  EXPECT_FALSE(cancel_job(""));
  // Compared with the earlier count, not with zero, because the purge cancel from SetUp is still
  // listed.
  EXPECT_EQ(pre_cancelled_count(), before);
  auto id = begin_music_job("");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->rfind("unnamed-", 0), 0u);
  EXPECT_EQ(id->size(), 8u + 36u);
  end_music_job(*id);
}

TEST_F(MusicJobs, EarlyCancelIsTakenOverByTheJob) {
  std::string long_text = std::string(64, 'j') + "-first";
  EXPECT_FALSE(cancel_job(long_text));
  auto id = begin_music_job(std::string(64, 'j') + "-second");  // same first 64
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(current_job_cancelled());
  // Taking over removes the early entry, so a later job with this id would not start out
  // cancelled.
  EXPECT_FALSE(is_pre_cancelled(*id));
  end_music_job(*id);
}

TEST_F(MusicJobs, EarlyCancelAgesOnlyInsideCancel) {
  fake_seconds = 300000;
  cancel_job("kept");
  cancel_job("purged");
  fake_seconds = 300000 + 599;
  cancel_job("other-1");  // purges nothing yet: 599 s
  EXPECT_TRUE(is_pre_cancelled("kept"));
  fake_seconds = 300000 + 600;
  // Aged, but not purged until a cancel reaches the list: a job still takes it over.
  auto id = begin_music_job("kept");
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(current_job_cancelled());
  end_music_job(*id);
  // At 300600 "purged" is exactly 600 s old and goes, while "other-1" is 1 s old and stays.
  cancel_job("other-2");
  EXPECT_FALSE(is_pre_cancelled("purged"));
  EXPECT_TRUE(is_pre_cancelled("other-1"));
}

TEST_F(MusicJobs, The65thEarlyCancelEvictsTheOldest) {
  fake_seconds = 400000;
  cancel_job("oldest");
  for (int i = 0; i < 70; ++i) {
    fake_seconds = 400001 + i;
    cancel_job("evict-" + std::to_string(i));
    EXPECT_LE(pre_cancelled_count(), PRE_CANCEL_MAX);
  }
  // 71 cancels within 70 s, so none ages out. The 64 kept are evict-6 to evict-69; "oldest" and
  // evict-0 to evict-5 were pushed out.
  EXPECT_EQ(pre_cancelled_count(), PRE_CANCEL_MAX);
  EXPECT_FALSE(is_pre_cancelled("oldest"));
  EXPECT_FALSE(is_pre_cancelled("evict-5"));
  EXPECT_TRUE(is_pre_cancelled("evict-6"));
  EXPECT_TRUE(is_pre_cancelled("evict-69"));
}

TEST_F(MusicJobs, TwoJobsWithOneIdShareTheEntry) {
  auto first = begin_music_job("same");
  ASSERT_TRUE(first.ok());
  bool second_cancelled = false, second_after_end = true;
  // The steps fix the order: 1 second job begun, 2 cancel done, 3 second has read its flag, 4
  // first job ended. The atomic also makes the plain bool written before step 3 readable after it.
  std::atomic<int> step{0};
  std::thread second([&] {
    auto id = begin_music_job("same");
    step = 1;
    while (step != 2) std::this_thread::yield();
    second_cancelled = current_job_cancelled();
    step = 3;
    while (step != 4) std::this_thread::yield();
    second_after_end = current_job_cancelled();
    end_music_job(*id);
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_TRUE(cancel_job("same"));
  EXPECT_TRUE(current_job_cancelled());
  step = 2;
  while (step != 3) std::this_thread::yield();
  EXPECT_TRUE(second_cancelled);
  end_music_job(*first);
  EXPECT_FALSE(cancel_job("same"));  // the first end removed the entry
  step = 4;
  second.join();
  // The second job has not ended here, yet with the shared entry gone its flag reads false.
  EXPECT_FALSE(second_after_end);
}

TEST_F(MusicJobs, HelperOffFlagsEveryJobAndKeepsEarlyCancels) {
  cancel_job("early");
  auto id = begin_music_job("running");
  ASSERT_TRUE(id.ok());
  cancel_all_music_jobs();
  EXPECT_TRUE(current_job_cancelled());
  EXPECT_TRUE(is_pre_cancelled("early"));
  end_music_job(*id);
}

TEST_F(MusicJobs, ConcurrentJobsAndCancels) {
  std::vector<std::thread> threads;
  std::atomic<int> cancelled_seen{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &cancelled_seen] {
      for (int i = 0; i < 200; ++i) {
        // Names are unique per thread and round, so each job can be flagged just by its own
        // cancel: 8 × 200 hits. The "gone-" names repeat across threads and crowd the early list.
        std::string name = "job-" + std::to_string(t) + "-" + std::to_string(i);
        auto id = begin_music_job(name);
        cancel_job(name);
        if (current_job_cancelled()) ++cancelled_seen;
        end_music_job(*id);
        cancel_job("gone-" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cancelled_seen.load(), 8 * 200);
  EXPECT_LE(pre_cancelled_count(), PRE_CANCEL_MAX);
}

}  // namespace
}  // namespace vantro
