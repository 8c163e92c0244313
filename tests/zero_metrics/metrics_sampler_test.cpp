/*
 * Checks how the sampler finds a browser's main process, which processes of its tree it measures,
 * and how their CPU, RAM and GPU figures are combined and written as JSON. A typical test fills a
 * FakeMachine, builds a MetricsSampler on its system() and calls sample_metrics, changing
 * processes, clock or status codes between calls. The sampler keeps state from one call to the
 * next, so the order of samples matters, above all for CPU, which needs two. The last tests use no
 * machine and hand raw buffers or ready snapshots to the parsing and output functions, to reach
 * exact edges.
 */
#include "zero_metrics/metrics_sampler.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "zero_metrics/fake_metrics_system.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using test::FakeMachine;
using test::FakeProcess;
using test::figures;
using test::GpuItem;

// The folder in lower case, while PROFILE_ARG spells the same folder in mixed case. Tests that
// search with main_line() therefore pass only if the search ignores case.
const std::string PROFILE = "c:\\users\\ana\\appdata\\local\\vantrochat\\browser";
const std::string PROFILE_ARG = "--user-data-dir=C:\\Users\\Ana\\AppData\\Local\\VantroChat\\Browser";

// The program path is quoted because it holds a space. `extra` is appended as it is, so it must
// bring its own leading space, as in " --type=renderer".
std::string main_line(const std::string& extra = "") {
  return "\"C:\\Program Files\\Edge\\msedge.exe\" " + PROFILE_ARG + " --no-first-run" + extra;
}

// names_profile gets lines already in lower case here; the mixed-case ones go through
// find_browser_main in the next test.
TEST(BrowserSearch, ProfileSwitchMatchesOnlyTheWholeFolder) {
  struct Case {
    std::string line;
    bool matches;
  };
  const std::string p = "--user-data-dir=" + PROFILE;
  // The folder must end where the switch value ends: a space, a quote, a backslash or the end of
  // the line may follow, but "browser2" is another folder. One quote may stand before the value or
  // before the whole switch, while two quotes or a space after the equals sign do not match. A
  // first switch naming another folder does not stop the search for a later one, and the folder
  // under a different switch counts for nothing.
  const Case cases[] = {
      {p, true},
      {p + " --no-first-run", true},
      {p + "\\default", true},
      {p + "\" --x", true},
      {"--user-data-dir=\"" + PROFILE + "\" --app=x", true},
      {"\"--user-data-dir=" + PROFILE + "\" --app=x", true},
      {p + "2", false},
      {p + "x --no-first-run", false},
      {"--user-data-dir=\"\"" + PROFILE, false},
      {"--user-data-dir= " + PROFILE, false},
      {"--user-data-dir=c:\\other " + p, true},
      {"--user-data-dir=c:\\other --x=" + PROFILE, false},
      {"--profile-directory=" + PROFILE, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_profile(c.line, PROFILE), c.matches) << c.line;
}

TEST(BrowserSearch, MainProcessIsTheEarliestEdgeOrChromeOnTheProfile) {
  struct Case {
    const char* what;
    std::vector<FakeProcess> processes;
    std::optional<uint32_t> found;
  };
  // Each process is {pid, parent, exe, command line, info}, and the argument of figures() is the
  // creation time that decides between candidates. In "earlier created wins" pid 21 (800) beats
  // pid 20 (900) although it is listed later, so list order matters only for equal times. The
  // browser child uses "--Type" to show that this switch is matched without regard to case as
  // well.
  const Case cases[] = {
      {"upper-case name and switch", {{10, 1, "MSEDGE.EXE", main_line(), figures(500)}}, 10},
      {"chrome", {{11, 1, "chrome.exe", main_line(), figures(500)}}, 11},
      {"other program", {{12, 1, "firefox.exe", main_line(), figures(500)}}, std::nullopt},
      {"browser child", {{13, 1, "msedge.exe", main_line(" --Type=renderer"), figures(500)}}, std::nullopt},
      {"other profile", {{14, 1, "msedge.exe", "msedge.exe --user-data-dir=c:\\else", figures(500)}}, std::nullopt},
      {"command line unreadable", {{15, 1, "msedge.exe", std::nullopt, figures(500)}}, std::nullopt},
      {"ended meanwhile", {{16, 1, "msedge.exe", main_line(), std::nullopt}}, std::nullopt},
      {"earlier created wins",
       {{20, 1, "msedge.exe", main_line(), figures(900)}, {21, 1, "chrome.exe", main_line(), figures(800)}},
       21},
      {"equal times keep the first",
       {{22, 1, "chrome.exe", main_line(), figures(800)}, {23, 1, "msedge.exe", main_line(), figures(800)}},
       22},
      {"children skipped, main found",
       {{30, 31, "msedge.exe", main_line(" --type=gpu-process"), figures(100)},
        {31, 1, "msedge.exe", main_line(), figures(200)}},
       31},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.processes = c.processes;
    auto system = machine.system();
    std::vector<ProcessEntry> entries;
    // The entries are built here rather than through the machine's snapshot, so the result depends
    // only on this list and on what the machine answers for each pid.
    for (const auto& p : c.processes) entries.push_back({p.pid, p.parent, p.exe});
    auto found = find_browser_main(*system, entries, PROFILE);
    EXPECT_EQ(found ? std::optional<uint32_t>(found->pid) : std::nullopt, c.found) << c.what;
    // Rows that expect nothing have no process to compare. For the others, the creation time
    // returned must belong to the pid returned, since the two together identify a process later.
    if (found) {
      EXPECT_EQ(found->created, machine.find(found->pid)->info->created) << c.what;
    }
  }
}

// A browser on the profile: main 100 with two children, one grandchild.
FakeMachine& browser_tree(FakeMachine& machine) {
  // Creation times rise from parent to child (1000 to 1300), so no child looks older than the main
  // process. Pid 200 hangs under parent 1, outside the tree, which is why a full sample counts 4
  // and not 5. The machine is changed without its mutex because these tests sample on their own
  // thread.
  machine.profile = PROFILE;
  machine.add({100, 1, "msedge.exe", main_line(), figures(1000, 0, 1000, 100)});
  machine.add({101, 100, "msedge.exe", main_line(" --type=renderer"), figures(1100, 0, 2000, 200)});
  machine.add({102, 100, "msedge.exe", main_line(" --type=gpu-process"), figures(1200, 0, 3000, 300)});
  machine.add({103, 101, "msedge.exe", main_line(" --type=utility"), figures(1300, 0, 4000, 400)});
  machine.add({200, 1, "explorer.exe", "explorer.exe", figures(10)});
  return machine;
}

// The cache holds pid and creation time together. A cached entry is used again only while the
// process behind that pid still has the same creation time.
TEST(SampleMetrics, SearchResultIsCachedUntilItsProcessEnds) {
  FakeMachine machine;
  browser_tree(machine);
  MetricsSampler sampler(machine.system());
  auto first = sample_metrics(sampler, std::nullopt);
  EXPECT_EQ(first.browser_count, 4u);
  ASSERT_TRUE(sampler.cached_main);
  EXPECT_EQ(*sampler.cached_main, (Browser{100, 1000}));
  // Reading command lines is what marks a search: this count must stay put while the cache holds
  // and grow once it no longer does.
  const int reads = machine.command_line_reads;
  EXPECT_GT(reads, 0);

  // Found again without a search; one snapshot for the tree.
  machine.snapshots = 0;
  EXPECT_EQ(sample_metrics(sampler, std::nullopt).browser_count, 4u);
  EXPECT_EQ(machine.command_line_reads, reads);
  EXPECT_EQ(machine.snapshots, 1);

  // The pid now names another process: searched again, nothing found.
  machine.find(100)->info = figures(5000);
  // Without the profile switch pid 100 cannot be chosen again, and its former children are ruled
  // out by their --type switch, so the new search ends empty and the cache is cleared.
  machine.find(100)->command_line = "msedge.exe";
  EXPECT_EQ(sample_metrics(sampler, std::nullopt).browser_count, 0u);
  EXPECT_FALSE(sampler.cached_main);
  EXPECT_GT(machine.command_line_reads, reads);
}

// A target passed in by the caller takes the place of both search and cache: no command line is
// read, and the target is not stored in cached_main.
TEST(SampleMetrics, PublishedTargetNeedsNoSearch) {
  FakeMachine machine;
  browser_tree(machine);
  machine.profile.reset();  // no search could take place
  MetricsSampler sampler(machine.system());
  EXPECT_EQ(sample_metrics(sampler, Browser{100, 1000}).browser_count, 4u);
  // The tree starts at whatever process is named: 101 and its child 103 make 2, while the parent
  // 100 and the sibling 102 stay out.
  EXPECT_EQ(sample_metrics(sampler, Browser{101, 1100}).browser_count, 2u);
  EXPECT_EQ(machine.command_line_reads, 0);
  EXPECT_FALSE(sampler.cached_main);
  // A target whose creation time differs is not that process.
  EXPECT_EQ(sample_metrics(sampler, Browser{100, 999}).browser_count, 0u);
}

// Both cases make a search impossible, one for want of a folder to look for and the other for want
// of a process list. The sample must still succeed with the own process.
TEST(SampleMetrics, NoMainProcessMeasuresTheOwnProcessAlone) {
  struct Case {
    const char* what;
    bool profile;
    bool snapshot_fails;
  };
  for (const Case c : {Case{"profile unset", false, false}, Case{"snapshot fails", true, true}}) {
    FakeMachine machine;
    browser_tree(machine);
    if (!c.profile) machine.profile.reset();
    machine.snapshot_fails = c.snapshot_fails;
    // Total RAM is 70 and private RAM is 7. The expected 7 below shows that the private figure is
    // the one reported.
    machine.own = figures(50, 0, 70, 7);
    MetricsSampler sampler(machine.system());
    // Pid 100 was created at 1000, so this entry fails the identity check. It must be dropped even
    // though no search can replace it.
    sampler.cached_main = Browser{100, 999};  // stale
    auto snapshot = sample_metrics(sampler, std::nullopt);
    EXPECT_EQ(snapshot.browser_count, 0u) << c.what;
    EXPECT_EQ(snapshot.ram, 7u) << c.what;
    EXPECT_TRUE(snapshot.ram_private) << c.what;
    EXPECT_FALSE(sampler.cached_main) << c.what;
    EXPECT_EQ(machine.command_line_reads, 0) << c.what;
  }
}

// The main process is confirmed by its own query, which needs no process list. Only its
// descendants are lost when the list cannot be had, so the count falls from 4 to 1 rather than to
// 0.
TEST(SampleMetrics, FailedTreeSnapshotMeasuresTheMainProcessAlone) {
  FakeMachine machine;
  browser_tree(machine);
  MetricsSampler sampler(machine.system());
  machine.snapshot_fails = true;
  EXPECT_EQ(sample_metrics(sampler, Browser{100, 1000}).browser_count, 1u);
}

// A parent pid in the list may belong to a later process that took over the number. Creation times
// are compared with the main process to sort such cases out, but the walk still goes on through
// processes it does not measure. The six counted are 100, 103, 104, 105, 106 and 107.
TEST(SampleMetrics, ReusedPidIsWalkedButNotMeasured) {
  FakeMachine machine;
  machine.add({100, 1, "msedge.exe", main_line(), figures(1000)});
  // 102's real parent ended and 100 was then reused: older than the main
  // process, so not measured, but its own children are.
  machine.add({102, 100, "notepad.exe", "notepad.exe", figures(900)});
  machine.add({103, 102, "msedge.exe", "", figures(1300)});
  // Created at the same time as the main process, which still counts. It is older than its listed
  // parent 103 (1300), so the comparison is with the main process and not with the direct parent.
  machine.add({104, 103, "msedge.exe", "", figures(1000)});
  // A loop of parents does not hang the walk.
  machine.add({105, 106, "x.exe", "", figures(1400)});
  machine.add({106, 105, "x.exe", "", figures(1400)});
  machine.add({107, 100, "x.exe", "", figures(1400)});
  // This second entry for 105 is the way into the loop: without it 105 and 106 are only each
  // other's parents and the walk from 100 would never meet them. Pid 105 is still counted once.
  machine.add({105, 107, "x.exe", "", figures(1400)});
  MetricsSampler sampler(machine.system());
  EXPECT_EQ(sample_metrics(sampler, Browser{100, 1000}).browser_count, 6u);
}

// The figures follow from 10'000'000 units of CPU time per second and processor. The share is the
// CPU time gained between two samples, divided by the elapsed time times the number of processors.
TEST(SampleMetrics, CpuIsTheShareOfAllProcessors) {
  FakeMachine machine;
  machine.processors = 8;
  machine.add({100, 1, "msedge.exe", main_line(), figures(1000, 5'000'000)});
  MetricsSampler sampler(machine.system());
  const Browser browser{100, 1000};
  EXPECT_FALSE(sample_metrics(sampler, browser).cpu);
  // The first sample has nothing to compare with, so the processor count is not needed and not
  // asked for.
  EXPECT_EQ(machine.processor_reads, 0);

  // One processor busy for the whole 3 s of eight.
  machine.advance(3s);
  machine.find(100)->info->cpu_time += 30'000'000;
  auto second = sample_metrics(sampler, browser);
  ASSERT_TRUE(second.cpu);
  // 30'000'000 gained, out of 3 s x 8 processors x 10'000'000 = 240'000'000 possible, is 12.5
  // percent.
  EXPECT_DOUBLE_EQ(*second.cpu, 12.5);

  // No time passed: none. Then everything busy and more: at most 100.
  machine.find(100)->info->cpu_time += 30'000'000;
  // The clock has not moved since the last sample. Dividing by zero elapsed time has no meaningful
  // result, so there is no figure, although CPU time was gained.
  EXPECT_FALSE(sample_metrics(sampler, browser).cpu);
  machine.advance(1s);
  machine.find(100)->info->cpu_time += 200'000'000;
  // In 1 s eight processors can supply 80'000'000, so a gain of 200'000'000 would be 250 percent
  // without the limit.
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, browser).cpu, 100.0);

  // A lower reading counts as 0, and 0 processors as one.
  machine.processors = 0;
  machine.advance(2s);
  // One unit less than before. In unsigned arithmetic the difference would wrap to a huge number
  // and show up as 100 percent instead of 0.
  machine.find(100)->info->cpu_time -= 1;
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, browser).cpu, 0.0);
  machine.advance(2s);
  machine.find(100)->info->cpu_time += 2'000'000;
  // With 0 processors taken as one, 2'000'000 of 20'000'000 is 10 percent. The gain is counted
  // from the lowered reading, which has become the new base.
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, browser).cpu, 10.0);
}

// CPU time is compared per process, identified by pid and creation time. A process seen for the
// first time only sets its base, because the time it used before was not spent between the two
// samples.
TEST(SampleMetrics, NewAndReusedPidsAddNothingUntilTheirSecondSample) {
  FakeMachine machine;
  machine.processors = 1;
  machine.add({100, 1, "msedge.exe", main_line(), figures(1000)});
  machine.add({101, 100, "msedge.exe", "", figures(1100)});
  MetricsSampler sampler(machine.system());
  const Browser browser{100, 1000};
  (void)sample_metrics(sampler, browser);

  machine.advance(1s);
  // 101 is now another process with the same pid, 102 is new.
  machine.find(101)->info = figures(1500, 9'000'000);
  machine.add({102, 100, "msedge.exe", "", figures(1600, 9'000'000)});
  machine.find(100)->info->cpu_time += 1'000'000;
  // Only the 1'000'000 of pid 100 counts, 10 percent of one processor's second. The 9'000'000
  // already on 101 and 102 would otherwise push the result to the limit of 100.
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, browser).cpu, 10.0);

  machine.advance(1s);
  machine.find(101)->info->cpu_time += 2'000'000;
  machine.find(102)->info->cpu_time += 3'000'000;
  // Both now have a base from the sample before: 2'000'000 + 3'000'000 of 10'000'000 is 50
  // percent.
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, browser).cpu, 50.0);
}

// The own process is not in the browser's tree. It is asked for separately under OWN_PID, and its
// figures are added without raising the count.
TEST(SampleMetrics, OwnProcessCountsInFiguresButNotInBrowserCount) {
  FakeMachine machine;
  machine.processors = 1;
  machine.add({100, 1, "msedge.exe", main_line(), figures(1000, 0, 1000, 100)});
  machine.own = figures(10, 0, 5000, 500);
  MetricsSampler sampler(machine.system());
  auto first = sample_metrics(sampler, Browser{100, 1000});
  EXPECT_EQ(first.browser_count, 1u);
  // Private RAM of both: 100 for the browser and 500 for the own process.
  EXPECT_EQ(first.ram, 600u);
  machine.advance(1s);
  machine.own->cpu_time += 2'500'000;
  // The browser used nothing, so the whole 25 percent is the own process: 2'500'000 of 10'000'000.
  EXPECT_DOUBLE_EQ(*sample_metrics(sampler, Browser{100, 1000}).cpu, 25.0);
}

// A sum must not mix the two kinds of figure. If a single process lacks the private one, the total
// RAM of all processes is used, and if one lacks that too, there is no sum.
TEST(SampleMetrics, RamIsPrivateOnlyWhenEveryProcessHasIt) {
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::pair<std::optional<uint64_t>, std::optional<uint64_t>>> figures;  // ram, private
    std::optional<uint64_t> ram;
    bool ram_private;
  };
  // In the second row 1000 + 2000 gives 3000, not 100 + 2000. In the last row MAX - 1 + 5 would
  // wrap round to 3, so the sum stops at MAX.
  const Case cases[] = {
      {"all private", {{1000, 100}, {2000, 200}}, 300, true},
      {"one without private", {{1000, 100}, {2000, std::nullopt}}, 3000, false},
      {"one without any", {{1000, 100}, {std::nullopt, std::nullopt}}, std::nullopt, false},
      {"saturating", {{MAX, MAX - 1}, {5, 5}}, MAX, true},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    // The first process is the main one, and the rest become its children so that the walk reaches
    // them. The own process stays unset and adds nothing to the sums.
    for (uint32_t i = 0; i < c.figures.size(); ++i)
      machine.add({100 + i, i == 0 ? 1u : 100u, "msedge.exe", "", figures(1000, 0, c.figures[i].first, c.figures[i].second)});
    MetricsSampler sampler(machine.system());
    auto snapshot = sample_metrics(sampler, Browser{100, 1000});
    EXPECT_EQ(snapshot.ram, c.ram) << c.what;
    EXPECT_EQ(snapshot.ram_private, c.ram_private) << c.what;
  }
  // Nothing measured at all.
  FakeMachine empty;
  // No processes, no profile folder and no own process. ram_private must then be false as well,
  // not true merely because no process lacked the figure.
  MetricsSampler sampler(empty.system());
  auto snapshot = sample_metrics(sampler, std::nullopt);
  EXPECT_FALSE(snapshot.ram);
  EXPECT_FALSE(snapshot.ram_private);
  EXPECT_FALSE(snapshot.cpu);
}

// Builds an item name such as "pid_100_luid_..."; the digits are plain ASCII, so widening them one
// by one gives correct UTF-16.
std::u16string engine(uint32_t pid, const std::u16string& rest) {
  std::string digits = std::to_string(pid);
  return u"pid_" + std::u16string(digits.begin(), digits.end()) + u"_" + rest;
}

// The two engines share the adapter part and differ from "eng_" on, so they are told apart only if
// the whole rest of the name serves as the key.
const std::u16string ENGINE_A = u"luid_0x00000000_0x0000d1a4_phys_0_eng_0_engtype_3D";
const std::u16string ENGINE_B = u"luid_0x00000000_0x0000d1a4_phys_0_eng_1_engtype_VideoDecode";

// Values are summed per engine over the measured processes, and the highest sum is reported. A
// result of 0.0 means readable items were there but none added load, while no value means that no
// item could be used.
TEST(SampleMetrics, GpuIsTheBusiestEngineOfTheMeasuredProcesses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<GpuItem> items;
    std::optional<double> gpu;
  };
  // The same engine gives 30 + 25 = 55, two engines give the larger, 30. A negative value counts
  // as 0 before summing, so -20 and 5 make 5 and not -15. The pid 4294967396 is 2^32 + 100: cut to
  // 32 bits it would pass for the measured pid 100, so it must be refused. "pid_12" lacks the
  // underscore that ends the number.
  const Case cases[] = {
      {"one engine", {{engine(100, ENGINE_A), 30}, {engine(101, ENGINE_A), 25}}, 55.0},
      {"two engines", {{engine(100, ENGINE_A), 30}, {engine(101, ENGINE_B), 25}}, 30.0},
      {"own process counts", {{engine(FakeMachine::OWN_PID, ENGINE_A), 12}}, 12.0},
      {"foreign pids only", {{engine(999, ENGINE_A), 40}}, 0.0},
      {"no items", {}, std::nullopt},
      {"no pid names", {{u"luid_0x0_phys_0", 40}, {u"pid_12", 40}}, std::nullopt},
      {"status 2 ignored", {{engine(100, ENGINE_A), 40, 2}}, std::nullopt},
      {"status 1 counts", {{engine(100, ENGINE_A), 40, 1}}, 40.0},
      {"NaN and infinity left out", {{engine(100, ENGINE_A), nan}, {engine(101, ENGINE_A), inf}}, 0.0},
      {"negative as 0", {{engine(100, ENGINE_A), -20}, {engine(101, ENGINE_A), 5}}, 5.0},
      {"clamped", {{engine(100, ENGINE_A), 80}, {engine(101, ENGINE_A), 70}}, 100.0},
      {"plus sign", {{u"pid_+100_" + ENGINE_A, 9}}, 9.0},
      {"overflowing pid", {{u"pid_4294967396_" + ENGINE_A, 9}}, std::nullopt},
      {"sign alone", {{u"pid_+_" + ENGINE_A, 9}}, std::nullopt},
      {"two signs", {{u"pid_++100_" + ENGINE_A, 9}}, std::nullopt},
      {"letters in pid", {{u"pid_10a_" + ENGINE_A, 9}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.add({100, 1, "msedge.exe", "", figures(1000)});
    machine.add({101, 100, "msedge.exe", "", figures(1000)});
    // Created long before the browser (5 against 1000), yet measured: the age rule for the tree
    // does not apply to the own process.
    machine.own = figures(5);
    machine.gpu_items = c.items;
    MetricsSampler sampler(machine.system());
    EXPECT_EQ(sample_metrics(sampler, Browser{100, 1000}).gpu, c.gpu) << c.what;
  }
}

// The query belongs to the sampler for its whole life: opened with the first sample, used again by
// each later one and closed when the sampler is destroyed. Trouble while reading passes, trouble
// while setting up does not.
TEST(SampleMetrics, GpuQueryOpensOnceAndFailureIsFinal) {
  FakeMachine machine;
  machine.own = figures(5);
  machine.gpu_items = {{engine(FakeMachine::OWN_PID, ENGINE_A), 20}};
  {
    // The inner block ends the sampler before the machine, so that the close can be counted after
    // it.
    MetricsSampler sampler(machine.system());
    EXPECT_EQ(sample_metrics(sampler, std::nullopt).gpu, 20.0);
    // A failed collection or size call is this sample's loss only.
    machine.collect_status = 0xC0000BBAu;
    EXPECT_FALSE(sample_metrics(sampler, std::nullopt).gpu);
    machine.collect_status = 0;
    // The call that asks for the size normally answers PDH_MORE_DATA. Plain success there is not
    // the expected reply, so the sample has no GPU figure.
    machine.size_call_status = 0;
    EXPECT_FALSE(sample_metrics(sampler, std::nullopt).gpu);
    machine.size_call_status.reset();
    EXPECT_EQ(sample_metrics(sampler, std::nullopt).gpu, 20.0);
    EXPECT_EQ(machine.queries_opened, 1);
    EXPECT_EQ(machine.queries_closed, 0);
  }
  EXPECT_EQ(machine.queries_closed, 1);

  // Opening fails: never tried again. Adding fails: the query is closed.
  for (bool open_fails : {true, false}) {
    FakeMachine failing;
    failing.own = figures(5);
    failing.gpu_items = machine.gpu_items;
    (open_fails ? failing.open_status : failing.add_status) = 0xC0000BB9u;
    {
      MetricsSampler sampler(failing.system());
      EXPECT_FALSE(sample_metrics(sampler, std::nullopt).gpu);
      (open_fails ? failing.open_status : failing.add_status) = 0;
      // Both calls would succeed by now, so a second attempt would show up as a figure or as a
      // second opened query.
      EXPECT_FALSE(sample_metrics(sampler, std::nullopt).gpu);
      EXPECT_EQ(failing.queries_opened, 1);
      EXPECT_EQ(failing.collections, 0);
      EXPECT_EQ(sampler.gpu, GpuState::failed);
    }
    // The fake sets the query pointer even when opening fails, so the status alone must decide
    // that there is nothing to close. When only adding the counter fails, the query is open and
    // has to be closed once.
    EXPECT_EQ(failing.queries_closed, open_fails ? 0 : 1);
  }
}

// A formatted array written by hand, to aim names where the library never
// would.
struct RawArray {
  // Three 64-bit words per item plus 64 words for names, zeroed and aligned for 8-byte values. The
  // size is computed from the parameter, since the member `items` is declared after `words` and
  // not yet set at that point.
  explicit RawArray(size_t items) : words(items * 3 + 64, 0), items(items) {}
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
  unsigned char* names() { return bytes() + items * COUNTER_ITEM_SIZE; }
  // Name pointer at byte 0, status at 8 and value at 16, the same layout FakeMachine::format
  // writes. The pointer is taken as a plain number so that a test can aim it anywhere.
  void set(size_t i, uintptr_t name, uint32_t status, double value) {
    std::memcpy(bytes() + i * COUNTER_ITEM_SIZE, &name, sizeof name);
    std::memcpy(bytes() + i * COUNTER_ITEM_SIZE + 8, &status, sizeof status);
    std::memcpy(bytes() + i * COUNTER_ITEM_SIZE + 16, &value, sizeof value);
  }
  // `offset` counts bytes, not characters. No NUL is written: the zeroed words end the name,
  // unless the text fills the space. The text has to fit, as nothing is checked here.
  void write_name(size_t offset, const std::u16string& text) {
    std::memcpy(names() + offset, text.data(), text.size() * sizeof(char16_t));
  }
  std::vector<uint64_t> words;
  size_t items;
};

TEST(GpuCounterArray, NamesOutsideTheBufferOrUnendedAreHandled) {
  std::map<uint32_t, ProcessInfo> measured{{100, figures(1)}};
  // Allocated: 2 items and 64 words of names = 2 + 64/3 whole items.
  RawArray raw(2);
  // 70 words are 560 bytes, which hold 23 whole items of 24 bytes; the last 8 bytes lie beyond the
  // size passed on.
  const size_t allocated = raw.words.size() * sizeof(uint64_t) / COUNTER_ITEM_SIZE;
  const std::u16string name = engine(100, u"eng_0");
  raw.write_name(0, name);
  const auto inside = reinterpret_cast<uintptr_t>(raw.names());

  raw.set(0, inside, 0, 33);
  EXPECT_EQ(gpu_from_counter_array(raw.bytes(), allocated, 1, measured), 33.0);
  // A count above the items allocated reads only those allocated.
  EXPECT_EQ(gpu_from_counter_array(raw.bytes(), allocated, 1000, measured), 33.0);
  // A count of 0 reads nothing.
  EXPECT_FALSE(gpu_from_counter_array(raw.bytes(), allocated, 0, measured));

  // Pointers before the buffer, at its end and far away are skipped.
  for (uintptr_t outside : {reinterpret_cast<uintptr_t>(raw.bytes()) - 2,
                            reinterpret_cast<uintptr_t>(raw.bytes()) + allocated * COUNTER_ITEM_SIZE, uintptr_t{0},
                            uintptr_t{16}}) {
    raw.set(0, outside, 0, 33);
    // The only item is skipped because of its name, so the result is no value rather than 0.
    EXPECT_FALSE(gpu_from_counter_array(raw.bytes(), allocated, 1, measured)) << outside;
  }

  // A name without a NUL runs to the end of the buffer.
  RawArray tail(1);
  const size_t tail_allocated = tail.words.size() * sizeof(uint64_t) / COUNTER_ITEM_SIZE;
  // The bytes left for names after the one item: 22 whole items of 24 make 528, less 24 is 504.
  // The text below fills them with 252 characters, so no NUL lies within the size passed on.
  const size_t room = tail_allocated * COUNTER_ITEM_SIZE - COUNTER_ITEM_SIZE;
  std::u16string unended = u"pid_100_";
  unended.resize(room / sizeof(char16_t), u'x');
  tail.write_name(0, unended);
  tail.set(0, reinterpret_cast<uintptr_t>(tail.names()), 0, 44);
  EXPECT_EQ(gpu_from_counter_array(tail.bytes(), tail_allocated, 1, measured), 44.0);
  // ... also when the name starts at an odd byte and its last unit is cut.
  tail.set(0, reinterpret_cast<uintptr_t>(tail.names()) + 1, 0, 44);
  // Shifted by one byte, each unit joins halves of two neighbouring characters, so "pid_" is no
  // longer found and the item gives nothing. What matters is that reading stops before the half
  // unit at the end.
  EXPECT_FALSE(gpu_from_counter_array(tail.bytes(), tail_allocated, 1, measured));
}

TEST(GpuCounterArray, UnpairedSurrogatesInTheEngineNameAreKept) {
  std::map<uint32_t, ProcessInfo> measured{{100, figures(1)}};
  RawArray raw(2);
  const size_t allocated = raw.words.size() * sizeof(uint64_t) / COUNTER_ITEM_SIZE;
  // Two lone surrogates both decode to U+FFFD: one engine key.
  const std::u16string first = u"pid_100_e\xD800";
  const std::u16string second = u"pid_100_e\xDC00";
  raw.write_name(0, first);
  raw.write_name(64, second);
  raw.set(0, reinterpret_cast<uintptr_t>(raw.names()), 0, 10);
  raw.set(1, reinterpret_cast<uintptr_t>(raw.names()) + 64, 0, 15);
  // 10 + 15 under one key. Two separate engines would give 15, and dropping the names would give
  // no value.
  EXPECT_EQ(gpu_from_counter_array(raw.bytes(), allocated, 2, measured), 25.0);
}

// The buffer starts with a header: byte length at 0, maximum length at 2 and text pointer at 8,
// with the text itself from byte 16. Pointer and length both come from the buffer, so both must be
// checked against its 128 bytes.
TEST(CommandLineBuffer, TextMustLieWithinTheBuffer) {
  std::vector<uint64_t> words(16, 0);
  auto* bytes = reinterpret_cast<unsigned char*>(words.data());
  const size_t size = words.size() * sizeof(uint64_t);
  const std::u16string text = u"msedge.exe --x";
  std::memcpy(bytes + 16, text.data(), text.size() * 2);
  auto set = [&](uint16_t length, uintptr_t pointer) {
    std::memcpy(bytes, &length, 2);
    const uint16_t maximum = length;
    std::memcpy(bytes + 2, &maximum, 2);
    std::memcpy(bytes + 8, &pointer, sizeof pointer);
  };
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  set(static_cast<uint16_t>(text.size() * 2), start + 16);
  EXPECT_EQ(command_line_from_buffer(bytes, size), "msedge.exe --x");
  // An odd length is cut to whole units.
  set(static_cast<uint16_t>(text.size() * 2 - 1), start + 16);
  // 14 characters are 28 bytes. With 27 only 13 whole units remain and the final "x" is lost.
  EXPECT_EQ(command_line_from_buffer(bytes, size), "msedge.exe --");
  // Exactly to the end passes, one unit past it does not.
  set(static_cast<uint16_t>(size - 16), start + 16);
  // 16 + 112 = 128 ends exactly at the end of the buffer. Two bytes more, 130, is refused as a
  // whole and not shortened.
  EXPECT_TRUE(command_line_from_buffer(bytes, size));
  set(static_cast<uint16_t>(size - 14), start + 16);
  EXPECT_FALSE(command_line_from_buffer(bytes, size));
  set(4, start - 2);
  EXPECT_FALSE(command_line_from_buffer(bytes, size));
  set(0, start + size);
  // An empty text may point just past the last byte, as nothing is read there. The result is an
  // empty string, which differs from no value.
  EXPECT_EQ(command_line_from_buffer(bytes, size), "");
  set(0, start + size + 2);
  EXPECT_FALSE(command_line_from_buffer(bytes, size));
  // Eight bytes end before the pointer field, so the header cannot be read.
  EXPECT_FALSE(command_line_from_buffer(bytes, 8));
}

TEST(MetricsWire, KeysInFieldOrderAndShortestFloats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    MetricsSnapshot snapshot;
    std::string text;
  };
  // Whole floats keep ".0", and 1/3 is written with just the digits needed to read back the same
  // double. NaN and infinity have no form in JSON and become null, like a missing figure. The
  // largest 64-bit integer is written in full, without passing through a double.
  const Case cases[] = {
      {{}, R"({"cpu":null,"ram":null,"ram_private":false,"gpu":null,"browser_count":0})"},
      {{3.0, 123456789, true, 55.0, 4}, R"({"cpu":3.0,"ram":123456789,"ram_private":true,"gpu":55.0,"browser_count":4})"},
      {{12.5, 0, false, 0.0, 1}, R"({"cpu":12.5,"ram":0,"ram_private":false,"gpu":0.0,"browser_count":1})"},
      {{0.1, std::nullopt, false, 100.0, 0},
       R"({"cpu":0.1,"ram":null,"ram_private":false,"gpu":100.0,"browser_count":0})"},
      {{1.0 / 3.0, 18446744073709551615ull, true, 1e-7, 18446744073709551615ull},
       R"({"cpu":0.3333333333333333,"ram":18446744073709551615,"ram_private":true,"gpu":1e-07,"browser_count":18446744073709551615})"},
      {{nan, 1, false, std::numeric_limits<double>::infinity(), 2},
       R"({"cpu":null,"ram":1,"ram_private":false,"gpu":null,"browser_count":2})"},
  };
  for (const auto& c : cases) {
    // Text already in the string must be replaced, not added to.
    std::string out = "left over";
    ASSERT_TRUE(serialize_metrics_snapshot(c.snapshot, out));
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace vantro
