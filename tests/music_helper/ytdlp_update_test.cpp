/*
 * Checks the rules that decide when yt-dlp is looked for, which release is taken and which copy is
 * used, then runs whole acquisitions against a scripted curl. The rule tests are plain tables of
 * inputs and answers, with clock values passed in as ticks. The acquisition tests share one
 * fixture that puts a fake clock, a scripted answer to prompts and an error recorder in place of
 * the real ones, and a fake runner that plays the release server. Each of them prepares the tools
 * folder and a Release, calls the code under test, then looks at the files left behind, the
 * commands run, the prompts shown and the error lines. The scripted state is global, so it is
 * reset before each test of the fixture.
 */
#include "music_helper/ytdlp_update.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "music_helper/music_seams.hpp"
#include "music_helper/outside_programs.hpp"
#include "music_helper/ytdlp_choice.hpp"
#include "music_test_support.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using testing_support::command_texts;
using testing_support::DataFolder;
using testing_support::FakeRunner;
using testing_support::output_of;

// An hour is 3600 s, so 36000000000 ticks make one tick 100 ns. The tables use this to step a
// single tick to either side of a limit.
constexpr FileTicks HOUR = 36000000000;
constexpr FileTicks DAY = 24 * HOUR;

// Two limits work together: the last check must be at least 24 h old and the last try at least 1 h
// old. A missing stamp, or one later than now, does not hold the check back. For example, checked
// 25 h ago but tried 30 minutes ago is not due, while tried 61 minutes ago is.
TEST(UpdateRules, DueTable) {
  const FileTicks now = 1000 * DAY;
  struct Case {
    std::optional<FileTicks> checked, tried;
    bool due;
  } cases[] = {
      {now - 23 * HOUR, std::nullopt, false},
      {now - 25 * HOUR, now - HOUR / 2, false},
      {now - 25 * HOUR, now - 61 * HOUR / 60, true},
      {now - 25 * HOUR, std::nullopt, true},
      {now - 24 * HOUR, std::nullopt, true},   // m + 24 h is not after now
      {now, std::nullopt, false},
      {now + HOUR, std::nullopt, true},        // stamped in the future
      {now + HOUR, now - HOUR / 2, false},
      {std::nullopt, now + HOUR, true},        // tried in the future
      {std::nullopt, now - HOUR, true},        // exactly 1 h
      {std::nullopt, now - HOUR + 1, false},
      {std::nullopt, std::nullopt, true},
  };
  // In the failure message -1 stands for a missing stamp, while a stamp in the future shows as a
  // large negative age.
  for (const auto& c : cases)
    EXPECT_EQ(update_due_at(c.checked, c.tried, now), c.due)
        << (c.checked ? (now - *c.checked) : -1) << " " << (c.tried ? (now - *c.tried) : -1);
}

// A release passes when three things hold at once: the recorded tag equals the offered one byte
// for byte, it was first seen at least 48 h ago, and the date in the tag is at least 3 days back.
// The first row meets the date limit exactly, and one tick less is refused.
TEST(UpdateRules, WaitingRuleTable) {
  const FileTicks tag = *tag_date("2026.12.20");
  struct Case {
    std::optional<std::string> seen;
    std::optional<FileTicks> seen_at;
    FileTicks now;
    bool allowed;
  } cases[] = {
      {"2026.12.20", tag, tag + 3 * DAY, true},
      {"2026.12.20", tag + 5 * DAY - 47 * HOUR, tag + 5 * DAY, false},  // seen 47 h ago
      {"2026.12.20", tag, tag + 2 * DAY, false},                          // 48 h seen, date 2 days back
      {"2026.12.20", tag, tag + 3 * DAY - 1, false},
      {"2026.12.20", tag + 10 * DAY, tag + 5 * DAY, false},              // seen in the future
      {"2026.12.20", std::nullopt, tag + 5 * DAY, false},
      {"2026.12.20\n", tag, tag + 5 * DAY, false},                        // compared untrimmed
      {"2026.12.12", tag, tag + 5 * DAY, false},
      {std::nullopt, std::nullopt, tag + 5 * DAY, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(waiting_rule_allows(c.seen, c.seen_at, "2026.12.20", c.now), c.allowed) << c.seen.value_or("none");
  // The year 99999 would need about 3.1e19 ticks, more than the 9.2e18 a signed 64-bit count can
  // hold. The rule has to refuse such a tag even at the latest possible time, instead of wrapping
  // to a date in the past.
  EXPECT_FALSE(waiting_rule_allows("99999.12.20", int64_t{0}, "99999.12.20", INT64_MAX));  // overflow
}

// The rows also fix the order of the tests. A copy equal to the newest tag is current even when
// the waiting rule refuses that tag, and a tag below the copy or the pin is older even when it is
// allowed. When the rule refuses a newer tag, either flag being true gives waiting; with both
// false the manifest's version is downloaded instead, and a version that does not parse gives
// bad_pin.
TEST(UpdateRules, ReleaseDecisionTable) {
  const std::string manifest = "version 2026.12.12\nyt-dlp.exe abc\n";
  using K = ReleaseDecision;
  struct Case {
    const char* tag;
    bool allowed;
    std::optional<Version> per_user;
    std::string manifest;
    bool setup, exe;
    K::Kind kind;
    // The tag expected for a download, which can differ from the offered one: 2026.12.20 refused
    // with no copy present yields 2026.12.12.
    const char* download;
  } cases[] = {
      {"2026.12.20", true, Version{2026, 12, 12}, manifest, false, true, K::download, "2026.12.20"},
      {"2026.12.20", true, Version{2026, 12, 20}, manifest, false, true, K::current, ""},
      {"2026.12.20", false, Version{2026, 12, 20}, manifest, false, true, K::current, ""},
      {"2026.12.10", true, std::nullopt, manifest, false, false, K::older, ""},
      {"2026.12.12", true, Version{2026, 12, 20}, manifest, false, true, K::older, ""},
      {"2026.12.12", false, std::nullopt, manifest, true, false, K::current, ""},
      {"2026.12.20", false, Version{2026, 12, 12}, manifest, false, true, K::waiting, ""},
      {"2026.12.20", false, std::nullopt, manifest, true, false, K::waiting, ""},
      {"2026.12.20", false, std::nullopt, manifest, false, false, K::download, "2026.12.12"},  // pinned
      {"2026.12.20", false, std::nullopt, "version latest\n", false, false, K::bad_pin, ""},
  };
  for (const auto& c : cases) {
    auto d = decide_release(c.tag, c.allowed, c.per_user, c.manifest, c.setup, c.exe);
    EXPECT_EQ(d.kind, c.kind) << c.tag;
    // The empty download text in the other rows is a filler, so the tag is compared for downloads
    // alone.
    if (c.kind == K::download) {
      EXPECT_EQ(d.tag, c.download) << c.tag;
    }
  }
}

TEST(UpdateRules, SumsLines) {
  const std::string a(64, 'a'), upper = std::string(64, 'B');
  EXPECT_EQ(sums_digest(a + "  yt-dlp.exe\n"), a);
  // Upper-case digits come back in lower case, so the result can be compared directly with a
  // computed digest. Stars before the name and a carriage return at the end are skipped.
  EXPECT_EQ(sums_digest(upper + " **yt-dlp.exe\r\n"), std::string(64, 'b'));
  EXPECT_EQ(sums_digest("\n\n  " + a + "\t yt-dlp.exe  \n"), a);
  // A digest of 63 digits does not end the search: the malformed line is passed over and the next
  // one is used, even without a final newline.
  EXPECT_EQ(sums_digest(std::string(63, 'a') + "  yt-dlp.exe\n" + std::string(64, 'c') + "  yt-dlp.exe"),
            std::string(64, 'c'));
  // The file name has to match in full, so entries for sibling builds with a similar name do not
  // count.
  EXPECT_EQ(sums_digest(a + "  yt-dlp_x86.exe\n" + a + "  yt-dlp\n"), std::nullopt);
  EXPECT_EQ(sums_digest(std::string(64, 'g') + "  yt-dlp.exe\n"), std::nullopt);
  EXPECT_EQ(sums_digest(""), std::nullopt);
}

// Names matched here are the ones an acquisition clears out of the tools folder, so the second
// list matters most: the live copy, its version file and part files of other work such as
// page.x.part must not match.
TEST(UpdateRules, LeftoverNames) {
  for (const char* name : {"yt-dlp.0b1c.part", "yt-dlp.version.x.part", "SHA2-256SUMS.x.part", "yt-dlp.x.old",
                           "yt-dlp.old"})
    EXPECT_TRUE(is_leftover_name(name)) << name;
  for (const char* name : {"yt-dlp.exe", "yt-dlp.version", "page.x.part", "audio-x", "SHA2-256SUMS",
                           "yt-dlp.", "x.yt-dlp.part", "yt-dlp.x.tmp"})
    EXPECT_FALSE(is_leftover_name(name)) << name;
}

// Known versions are compared first, and a tie goes to the per-user copy. Without a version the
// file time stands in for it and is held against the date of the pinned version, where a time
// equal to that date is enough for the per-user copy.
TEST(UpdateRules, CopyChoice) {
  const std::string manifest = "version 2026.12.12\n";
  const FileTicks pin = *tag_date("2026.12.12");
  // The file time is a day before the pin, yet the per-user copy wins, which shows that a known
  // version outranks the time.
  EXPECT_EQ(choose_copy(Version{2026, 12, 12}, pin - DAY, manifest), CopyChoice::per_user);  // equal
  // A fourth number makes the pin newer: 2026.12.12.1 comes after 2026.12.12.
  EXPECT_EQ(choose_copy(Version{2026, 12, 12}, pin, "version 2026.12.12.1\n"), CopyChoice::setup);
  EXPECT_EQ(choose_copy(std::nullopt, pin - 1, manifest), CopyChoice::setup);
  EXPECT_EQ(choose_copy(std::nullopt, pin, manifest), CopyChoice::per_user);
  EXPECT_EQ(choose_copy(std::nullopt, std::nullopt, manifest), CopyChoice::setup);
  // With no readable version in the manifest there is nothing to compare against, so even the
  // older file time leads to the per-user copy.
  EXPECT_EQ(choose_copy(std::nullopt, pin - 1, "version none\n"), CopyChoice::per_user);
}

// The sizes catch added or lost characters in the whole text, while the start and end are compared
// literally. The first 42 characters are the 40 of the question and two line breaks.
TEST(Prompts, ExactTexts) {
  EXPECT_EQ(DOWNLOAD_PROMPT.size(), 198u);
  EXPECT_EQ(TURN_ON_PROMPT.size(), 214u);
  EXPECT_EQ(UPDATE_PROMPT.size(), 212u);
  EXPECT_EQ(DOWNLOAD_PROMPT.substr(0, 42), "Download yt-dlp to get music on this PC?\n\n");
  EXPECT_TRUE(TURN_ON_PROMPT.ends_with("\n\nOnly choose Yes if you turned it on yourself."));
  EXPECT_TRUE(UPDATE_PROMPT.ends_with("\n\nOnly choose Yes if you asked for it."));
}

// --- acquisitions against a release served by a scripted curl

std::atomic<FileTicks> fake_clock{0};
// The clock is handed over as a plain function pointer, which can carry no state, so the time
// lives in a global. It is atomic because worker threads may read it.
FileTicks fake_now() { return fake_clock.load(); }

std::mutex answers_mutex;
std::vector<std::string> prompts, error_lines;
// How many prompts will still be answered with yes. Each yes uses one up, and at zero every prompt
// is declined, so a test that sets 1 also finds out about an unexpected second prompt.
std::atomic<int> yes_answers{0};
bool scripted_consent(std::string_view text) {
  // The lock makes recording the text and using up a yes one step when two threads ask at once.
  // The tests read the lists without it, after their threads have been joined.
  std::lock_guard lock(answers_mutex);
  prompts.emplace_back(text);
  if (yes_answers > 0) {
    --yes_answers;
    return true;
  }
  return false;
}
void record_error(std::string_view line) {
  std::lock_guard lock(answers_mutex);
  error_lines.emplace_back(line);
}

// What the scripted server offers. A test may change the fields between calls, because the runner
// reads them afresh at each command.
struct Release {
  std::string tag = "2026.12.20";
  std::string exe = "MZ new release";
  std::optional<std::string> sums;  // default: the exe's digest
  bool off_during_exe = false;
  std::atomic<int> probes{0};
  // Runs while the exe is being fetched, after its body has been chosen and before the file is
  // written, so a test can change the state in the middle of a download.
  std::function<void()> during_exe;
};

class Acquire : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stamps carry the machine's real time.
    fake_clock = system_time_ticks();
    // These hooks and the lists below outlive a single test, so TearDown has to take the hooks out
    // and SetUp has to empty the lists. Otherwise one test's answers would leak into the next.
    set_music_clock(&fake_now);
    set_music_consent(&scripted_consent);
    set_music_error_sink(&record_error);
    prompts.clear();
    error_lines.clear();
    yes_answers = 0;
  }
  void TearDown() override {
    set_music_clock(nullptr);
    set_music_consent(nullptr);
    set_music_error_sink(nullptr);
  }
  // The runner keeps a reference to the release, so the release must be declared before the runner
  // and outlive it.
  std::unique_ptr<FakeRunner> serve(Release& release) {
    return std::make_unique<FakeRunner>([&release](const ChildCommand& command) -> OsResult<ChildOutput> {
      auto args = command_texts(command);
      // The header request is the probe for the newest release. It answers with the address the
      // redirect ended at, from which the tag is read.
      if (args[0] == "-fsSIL") {
        ++release.probes;
        // Holds the probe open for a moment, so that calls from other threads arrive while it is
        // still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return output_of(std::string(RELEASE_TAG_PREFIX) + release.tag + "\n");
      }
      const std::string url = args.back();
      // The output path sits at index 14 of a download command. If the order of the curl options
      // changes, this index and those used in the tests must change too.
      const std::string out = args[14];
      std::string body;
      if (url.ends_with("/SHA2-256SUMS")) {
        // Unless a test sets its own sums, the listed digest is computed from the exe being
        // served, so a plain Release passes the check.
        body = release.sums.value_or(to_hex(sha256(release.exe)) + "  yt-dlp.exe\n");
      } else if (url.ends_with("/yt-dlp.exe")) {
        body = release.exe;
        if (release.during_exe) release.during_exe();
      } else {
        return output_of("", false, "curl: (22) The requested URL returned error: 404");
      }
      if (!write_whole_file(out, body)) return output_of("", false, "curl: (23) write");
      return output_of("");
    });
  }
  void install_copy(const std::string& version) {
    data_.write("yt-dlp.exe", "MZ old copy");
    data_.write("yt-dlp.version", version);
  }
  // A failed read gives a marker text, which keeps a missing file apart from an empty one. That
  // matters for stamps, which are empty files.
  std::string read(const std::string& name) {
    auto text = read_file_prefix(data_.tools() / name, 1 << 20);
    return text ? *text : "<missing>";
  }
  std::vector<std::string> names() {
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(data_.tools())) all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
  YtdlpSources sources(std::string manifest = "version 2026.12.12\nyt-dlp.exe " + std::string(64, '0') + "\n") {
    // The text is moved into the fixture first, so it lives until the test ends. A later call
    // replaces it.
    manifest_ = std::move(manifest);
    return YtdlpSources{manifest_, std::nullopt};
  }
  DataFolder data_;
  std::string manifest_;
};

TEST_F(Acquire, NewerReleaseSwapsInAndStampsChecked) {
  install_copy("2026.12.12");
  data_.write("yt-dlp.0b1c.part", "x");
  data_.write("SHA2-256SUMS.x.part", "x");
  data_.write("yt-dlp.x.old", "x");
  data_.write("page.x.part", "kept");
  Release release;
  auto runner = serve(release);
  // The false lifts the waiting rule: the new release is taken at once and no yt-dlp.seen file
  // appears in the folder listing below.
  auto result = acquire_ytdlp(data_.tools(), false, sources());
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->kind, AcquireOutcome::updated);
  EXPECT_EQ(result->tag, "2026.12.20");
  EXPECT_EQ(read("yt-dlp.exe"), "MZ new release");
  EXPECT_EQ(read("yt-dlp.version"), "2026.12.20");
  EXPECT_EQ(names(), (std::vector<std::string>{"page.x.part", "yt-dlp.checked", "yt-dlp.exe", "yt-dlp.version"}));

  auto runs = FakeRunner::runs();
  // The three commands come in a fixed order: the probe, the sums, then the exe.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(command_texts(runs[0]),
            (std::vector<std::string>{"-fsSIL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "5",
                                      "--max-time", "60", "-A", std::string(MUSIC_USER_AGENT), "-o", "NUL", "-w",
                                      "%{url_effective}", "--", "https://github.com/yt-dlp/yt-dlp/releases/latest"}));
  // Index 10 holds the size limit of a download: 1 MiB for the sums here, and 64 MiB for the exe
  // below.
  EXPECT_EQ(command_texts(runs[1])[10], "1048576");
  EXPECT_EQ(command_texts(runs[1]).back(),
            "https://github.com/yt-dlp/yt-dlp/releases/download/2026.12.20/SHA2-256SUMS");
  EXPECT_EQ(command_texts(runs[2])[10], "67108864");
  // One uuid names the part files of one acquisition.
  std::string sums_part = fs::path(command_texts(runs[1])[14]).filename().string();
  std::string exe_part = fs::path(command_texts(runs[2])[14]).filename().string();
  // Cutting off "SHA2-256SUMS." (13 characters) and "yt-dlp." (7) leaves the uuid and the ending,
  // which must be equal.
  EXPECT_EQ(sums_part.substr(13), exe_part.substr(7));
}

// Whatever goes wrong, the exe and its version file stay as they were, no part file remains, and
// yt-dlp.tried is written instead of yt-dlp.checked. In the pinned case the served sums do match
// the exe, so the failure comes from the manifest's digest. In the oversized case the fake curl
// ignores the limit and writes the whole file, so the size has to be caught after the download.
TEST_F(Acquire, FailuresKeepTheOldCopyAndStampTried) {
  struct Case {
    const char* name;
    std::function<void(Release&)> setup;
    std::string manifest_version;
    const char* error;
  } cases[] = {
      {"wrong digest", [](Release& r) { r.sums = std::string(64, 'f') + " *yt-dlp.exe\n"; }, "2026.12.12",
       "yt-dlp.exe does not match SHA2-256SUMS"},
      {"no line", [](Release& r) { r.sums = std::string(64, 'f') + " other.exe\n"; }, "2026.12.12",
       "no yt-dlp.exe line in SHA2-256SUMS"},
      {"pinned tag, manifest digest differs", [](Release& r) { r.tag = "2026.12.20"; }, "2026.12.20",
       "yt-dlp.exe does not match SHA2-256SUMS"},
      {"oversized", [](Release& r) { r.exe = std::string(YTDLP_SIZE_LIMIT + 1, 'x'); }, "2026.12.12",
       "download larger than 67108864 bytes"},
      {"turned off", [](Release& r) { r.during_exe = [] { (void)set_helper_off(false); }; }, "2026.12.12",
       "Get music on this PC is off"},
      {"not a tag", [](Release& r) { r.tag = "nightly"; }, "2026.12.12", "no release tag"},
      {"older", [](Release& r) { r.tag = "2026.12.10"; }, "2026.12.12",
       "the newest release 2026.12.10 is older than the copy here"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, as stamps from the case before would spoil the exact
    // listing.
    fs::remove_all(data_.tools());
    install_copy("2026.12.12");
    Release release;
    c.setup(release);
    auto runner = serve(release);
    auto result = acquire_ytdlp(data_.tools(), false,
                                sources("version " + c.manifest_version + "\nyt-dlp.exe " + std::string(64, '0')));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(read("yt-dlp.exe"), "MZ old copy");
    EXPECT_EQ(read("yt-dlp.version"), "2026.12.12");
    auto all = names();
    std::vector<std::string> want{"yt-dlp.exe", "yt-dlp.tried", "yt-dlp.version"};
    // The hook switched the helper off during the download, which leaves this marker file. It
    // sorts before the yt-dlp names, hence the insertion at the front.
    if (std::string(c.name) == "turned off") want.insert(want.begin(), "helper-off");
    EXPECT_EQ(all, want);
    (void)set_helper_off(true);
  }
}

// The counterpart of the pinned failure above: when the newest tag is also the manifest's version,
// the exe has to match both the served sums and the manifest's digest.
TEST_F(Acquire, PinnedTagMatchingTheManifestIsTaken) {
  Release release;
  release.tag = "2026.12.12";
  auto runner = serve(release);
  auto result = acquire_ytdlp(data_.tools(), false,
                              sources("version 2026.12.12\nyt-dlp.exe " + to_hex(sha256(release.exe)) + "\n"));
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(read("yt-dlp.version"), "2026.12.12");
}

TEST_F(Acquire, WaitingRuleRecordsTheSeenTagAndFallsBackToThePin) {
  install_copy("2026.12.12");
  Release release;
  auto runner = serve(release);
  // With true the waiting rule applies. The tag has no record yet, so this call writes one and
  // keeps the old copy; the write time of yt-dlp.seen is what later counts as first seen.
  auto first = acquire_ytdlp(data_.tools(), true, sources());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->kind, AcquireOutcome::waiting);
  EXPECT_EQ(read("yt-dlp.seen"), "2026.12.20");
  EXPECT_EQ(FakeRunner::runs().size(), 1u);  // the probe alone

  // 2 days after it was first seen and 3 after the tag's date: taken.
  fake_clock = std::max(*last_write_ticks(data_.tools() / "yt-dlp.seen") + 2 * DAY, *tag_date("2026.12.23"));
  auto second = acquire_ytdlp(data_.tools(), true, sources());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->kind, AcquireOutcome::updated);

  // No copy at all and not allowed yet: the pinned release is fetched instead.
  fs::remove_all(data_.tools());
  Release pinned;
  pinned.tag = "2026.12.21";
  auto pinned_runner = serve(pinned);
  // The cleared folder holds no record of 2026.12.21, so that tag is refused. This manifest gives
  // a version but no digest line, and the pinned download still succeeds.
  auto third = acquire_ytdlp(data_.tools(), true, sources("version 2026.12.12\n"));
  ASSERT_TRUE(third.ok()) << third.error().text();
  EXPECT_EQ(third->tag, "2026.12.12");
  EXPECT_EQ(read("yt-dlp.version"), "2026.12.12");
  EXPECT_EQ(command_texts(FakeRunner::runs().back()).back(),
            "https://github.com/yt-dlp/yt-dlp/releases/download/2026.12.12/yt-dlp.exe");
}

TEST_F(Acquire, CurrentCopyDownloadsNothing) {
  install_copy("2026.12.20");
  Release release;
  auto runner = serve(release);
  auto result = acquire_ytdlp(data_.tools(), false, sources());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->kind, AcquireOutcome::current);
  EXPECT_EQ(FakeRunner::runs().size(), 1u);
  // An empty text proves that the stamp exists, since a missing file would read as "<missing>". A
  // check that finds nothing newer still counts as a check.
  EXPECT_EQ(read("yt-dlp.checked"), "");
}

TEST_F(Acquire, NoCopyPromptsOnceForTwoCallsAtOnce) {
  Release release;
  auto runner = serve(release);
  yes_answers = 1;
  // The first download is the pinned release (not allowed yet by the waiting rule).
  auto src = sources("version 2026.12.12\nyt-dlp.exe " + to_hex(sha256(release.exe)) + "\n");
  // Both results start as failures, so a thread that sets nothing cannot pass. With a single yes
  // available, a second prompt would be declined and its call would fail.
  MusicResult<fs::path> first = MusicReason::helper, second = MusicReason::helper;
  std::thread a([&] { first = ensure_ytdlp(src); });
  std::thread b([&] { second = ensure_ytdlp(src); });
  a.join();
  b.join();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, data_.tools() / "yt-dlp.exe");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(prompts, std::vector<std::string>{std::string(DOWNLOAD_PROMPT)});
  EXPECT_EQ(release.probes.load(), 1);
}

// A no is remembered by switching the helper off, before any command is run, so the next call
// fails without asking again.
TEST_F(Acquire, DeclinedDownloadTurnsTheHelperOffButLeavesJobsAlone) {
  Release release;
  auto runner = serve(release);
  auto result = ensure_ytdlp(sources());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), MusicReason::helper);
  EXPECT_TRUE(music_helper_off());
  EXPECT_EQ(release.probes.load(), 0);
  EXPECT_EQ(ensure_ytdlp(sources()).error(), MusicReason::helper);
  EXPECT_EQ(prompts.size(), 1u);  // off: no second prompt
}

TEST_F(Acquire, FailedFirstDownloadWritesOneErrorLine) {
  Release release;
  release.sums = "nothing";
  auto runner = serve(release);
  yes_answers = 1;
  EXPECT_EQ(ensure_ytdlp(sources()).error(), MusicReason::helper);
  // The reason from the acquisition follows a prefix that names the situation; a failed update has
  // a different prefix.
  EXPECT_EQ(error_lines, std::vector<std::string>{"Could not get yt-dlp: no yt-dlp.exe line in SHA2-256SUMS"});
}

TEST_F(Acquire, SwitchPrompts) {
  auto on = set_music_helper(true);  // no marker: no prompt
  ASSERT_TRUE(on.ok());
  // The returned value is the off state, so false means the helper is on. After a declined prompt
  // it therefore stays true.
  EXPECT_FALSE(*on);
  EXPECT_TRUE(prompts.empty());
  auto off = set_music_helper(false);
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(*off);
  auto declined = set_music_helper(true);
  ASSERT_TRUE(declined.ok());
  EXPECT_TRUE(*declined);
  EXPECT_TRUE(music_helper_off());
  yes_answers = 1;
  auto accepted = set_music_helper(true);
  ASSERT_TRUE(accepted.ok());
  EXPECT_FALSE(*accepted);
  EXPECT_FALSE(music_helper_off());
  // Two prompts for four calls: switching off asks nothing, and neither does switching on while
  // the helper is already on.
  EXPECT_EQ(prompts, (std::vector<std::string>{std::string(TURN_ON_PROMPT), std::string(TURN_ON_PROMPT)}));
}

TEST_F(Acquire, UpdateNow) {
  install_copy("2026.12.12");
  Release release;
  auto runner = serve(release);
  // Declining an update is a normal result, not an error, and unlike a declined download it leaves
  // the helper usable: the next call asks again and updates.
  auto declined = update_ytdlp_now(sources());
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ(declined->dump(), R"({"declined":true})");
  yes_answers = 1;
  auto updated = update_ytdlp_now(sources());  // no waiting rule: taken at once
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated->dump(), R"({"updated":true,"version":"2026.12.20"})");
  yes_answers = 1;
  auto current = update_ytdlp_now(sources());
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current->dump(), R"({"updated":false,"version":"2026.12.20"})");
  // The prompt comes before the release is looked up, so even the call that finds the copy current
  // has asked.
  EXPECT_EQ(prompts, std::vector<std::string>(3, std::string(UPDATE_PROMPT)));

  release.sums = "broken";
  // The tag must be newer than the installed 2026.12.20, or the call would end as current and not
  // reach the broken sums.
  release.tag = "2026.12.24";
  yes_answers = 1;
  EXPECT_EQ(update_ytdlp_now(sources()).error(), MusicReason::helper);
  EXPECT_EQ(error_lines, std::vector<std::string>{"yt-dlp update failed: no yt-dlp.exe line in SHA2-256SUMS"});
}

TEST_F(Acquire, UpdateNowWithoutACopyAsksTheDownloadPrompt) {
  Release release;
  auto runner = serve(release);
  yes_answers = 1;
  // The pin is what gets downloaded, so the manifest has to carry the digest of the served exe.
  auto result = update_ytdlp_now(sources("version 2026.12.12\nyt-dlp.exe " + to_hex(sha256(release.exe))));
  ASSERT_TRUE(result.ok());
  // The first download keeps the waiting rule: not yet allowed, the pin comes.
  EXPECT_EQ(result->dump(), R"({"updated":true,"version":"2026.12.12"})");
  EXPECT_EQ(prompts, std::vector<std::string>{std::string(DOWNLOAD_PROMPT)});
}

TEST_F(Acquire, BackgroundCheckOnlyWhenDueAndOneAtATime) {
  install_copy("2026.12.12");
  Release release;
  auto runner = serve(release);
  // An hour ahead, so a stamp just written lies in the past.
  fake_clock = system_time_ticks() + HOUR;
  auto src = sources();
  std::vector<std::thread> threads;
  // All four threads use the same sources by reference, so they are joined before src goes out of
  // scope.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ytdlp_update_thread(data_.tools(), src); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(release.probes.load(), 1);  // the others found the lock busy, then not due
  EXPECT_FALSE(update_due(data_.tools()));
  // A later call, with no other thread running, must also stop at the stamp, which is about an
  // hour old by the fake clock and well inside the 24 h limit.
  ytdlp_update_thread(data_.tools(), src);
  EXPECT_EQ(release.probes.load(), 1);
}

}  // namespace
}  // namespace vantro
