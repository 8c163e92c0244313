// The child runner with the stand-in curl.exe and yt-dlp.exe: output
// capture, limits, jobs that take grandchildren with them, cancels, argument
// bytes, and runs side by side that do not wait on each other's children.

#include <windows.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "music_helper/child_runner.hpp"
#include "music_helper/music_jobs.hpp"
#include "music_helper/outside_programs.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Goes two folders up from the test program: for C:\\out\\tests\\t.exe the tools are in
// C:\\out\\test-tools.
fs::path test_tools() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path().parent_path() / "test-tools";
}

// An id that cannot be opened counts as gone. An ended process can still be opened while somebody
// holds a handle to it, so the wait, not the open, decides in that case; it allows two seconds for
// an end that is under way.
bool process_gone(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  bool gone = WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

class ChildRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantro-runner-" + new_uuid_v4());
    fs::create_directories(dir_ / "System32");
    ASSERT_TRUE(CopyFileW((test_tools() / "curl.exe").c_str(), (dir_ / "System32" / "curl.exe").c_str(), FALSE));
    SetEnvironmentVariableW(L"SystemRoot", dir_.c_str());
    SetEnvironmentVariableW(L"VANTRO_YTDLP_RULES", (dir_ / "yt-rules.json").c_str());
    SetEnvironmentVariableW(L"VANTRO_YTDLP_LOG", (dir_ / "yt-log.jsonl").c_str());
    SetEnvironmentVariableW(L"VANTRO_CURL_RULES", (dir_ / "curl-rules.json").c_str());
    SetEnvironmentVariableW(L"VANTRO_CURL_LOG", (dir_ / "curl-log.jsonl").c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
    // With an error code the removal does not throw, so a file still in use cannot fail the test
    // during cleanup.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Takes an array of rules. In the calls the outer braces form that array and the braces of name
  // and value pairs form one rule object each.
  void ytdlp_rules(const Json& rules) { write("yt-rules.json", Json{{"rules", rules}}.dump()); }
  void curl_rules(const Json& rules) { write("curl-rules.json", Json{{"rules", rules}}.dump()); }
  void write(const char* name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before any child reads it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A line that is not valid JSON is skipped instead of throwing, and a log that does not exist
  // gives an empty list, which a test can use as proof that no child ran.
  std::vector<Json> log(const char* name, const std::string& event) {
    std::vector<Json> records;
    std::ifstream in(dir_ / name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      Json record = Json::parse(line, nullptr, false);
      if (record.is_object() && record.value("event", "") == event) records.push_back(record);
    }
    return records;
  }
  fs::path ytdlp() const { return test_tools() / "yt-dlp.exe"; }
  ChildCommand ytdlp_run(const std::string& target) const { return ytdlp_command(ytdlp(), {}, target); }

  fs::path dir_;
};

// Standard output must arrive whole, here 1 MiB, while standard error is cut to CHILD_STDERR_KEPT.
// Exit code 3 is not an error of the runner: the result is ok and only its success flag is false.
TEST_F(ChildRunner, WholeStandardOutputAndCappedStandardError) {
  ytdlp_rules({{{"match", "big"}, {"stdout_size", 1048576}, {"stderr_size", 102400}, {"exit", 3}}});
  auto run = run_in_job(ytdlp_run("big"));
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_FALSE(run->success);
  EXPECT_EQ(run->standard_output.size(), 1048576u);
  // The pattern starts over after 26 letters, so the 27th character is "a" again.
  EXPECT_EQ(run->standard_output.substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
  EXPECT_EQ(run->standard_error.size(), CHILD_STDERR_KEPT);
}

TEST_F(ChildRunner, ChildRunsHiddenInAJobWithNullInputAndPipes) {
  ytdlp_rules({{{"stdout", "x"}}});
  auto run = run_in_job(ytdlp_run("facts"));
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_TRUE(run->success);
  auto records = log("yt-log.jsonl", "run");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["in_job"].get<bool>());
  EXPECT_TRUE(records[0]["stdin_at_end"].get<bool>());
  // In the order input, output, error: a character device, which the null device is, and two
  // pipes.
  EXPECT_EQ(records[0]["std_handles"], Json::parse(R"(["char","pipe","pipe"])"));
  EXPECT_EQ(records[0]["parent"].get<DWORD>(), GetCurrentProcessId());
}

TEST_F(ChildRunner, GrandchildEndsWithANormalEnd) {
  ytdlp_rules({{{"spawn", true}, {"stdout", "done"}}});
  auto run = run_in_job(ytdlp_run("spawn"));
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_TRUE(run->success);
  auto done = log("yt-log.jsonl", "done");
  ASSERT_EQ(done.size(), 1u);
  DWORD grandchild = done[0]["grandchild"].get<DWORD>();
  // A zero would mean that no grandchild was started, and the check after it would prove nothing.
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(process_gone(grandchild));
}

// Reaching the time limit still gives a result, with the output so far and success false, whereas
// a cancel gives an error and no output.
TEST_F(ChildRunner, TimeLimitKeepsTheOutputAndEndsTheGrandchild) {
  ytdlp_rules({{{"spawn", true}, {"hang", true}, {"stdout", "partial"}, {"stderr", "slow"}}});
  auto started = std::chrono::steady_clock::now();
  auto run = run_in_job(ytdlp_run("hang"), 2s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_FALSE(run->success);
  EXPECT_EQ(run->standard_output, "partial");
  EXPECT_EQ(run->standard_error, "slow");
  // The lower bound shows that the limit ended the run and not an early failure; the upper one
  // leaves slack for a busy machine.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  auto done = log("yt-log.jsonl", "done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(process_gone(done[0]["grandchild"].get<DWORD>()));
  EXPECT_TRUE(process_gone(done[0]["pid"].get<DWORD>()));
}

// run_in_job is not told the job's id, so the cancel has to reach it through the job begun just
// before it on this thread.
TEST_F(ChildRunner, CancelDuringARunInterruptsItQuickly) {
  ytdlp_rules({{{"spawn", true}, {"hang", true}, {"stdout", "dropped"}}});
  auto id = begin_music_job("runner-cancel");
  ASSERT_TRUE(id.ok());
  std::atomic<int64_t> cancelled_at{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(1s);
    // Taken before the cancel, so the measured delay includes the cancel call itself.
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel_job("runner-cancel");
  });
  auto run = run_in_job(ytdlp_run("hang"));
  auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  // Joined before the first ASSERT, because a failed ASSERT returns at once and destroying a
  // thread that is still joinable terminates the program. The job is ended after the join, so the
  // cancel always meets a job that is still open.
  canceller.join();
  end_music_job(*id);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, ErrorKind::interrupted);
  EXPECT_EQ(run.error().text(), "operation interrupted");
  // Within a poll or two; the job's processes are ended before the return.
  EXPECT_LT(std::chrono::steady_clock::duration(ended - cancelled_at.load()), 1000ms);
  auto done = log("yt-log.jsonl", "done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(process_gone(done[0]["grandchild"].get<DWORD>()));
}

// The cancel comes before the job of that name begins and must be remembered, so the run is
// refused at its start. The empty log shows that no child was launched.
TEST_F(ChildRunner, CancelBeforeTheStartRunsNothing) {
  ytdlp_rules({{{"stdout", "x"}}});
  cancel_job("runner-early");
  auto id = begin_music_job("runner-early");
  ASSERT_TRUE(id.ok());
  auto run = run_in_job(ytdlp_run("early"));
  end_music_job(*id);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, ErrorKind::interrupted);
  EXPECT_TRUE(log("yt-log.jsonl", "run").empty());
}

TEST_F(ChildRunner, ArgumentsArriveByteExact) {
  ytdlp_rules({{{"stdout", "ok"}}});
  // Each text is one that quoting can damage: percent signs, inner quotes, a backslash at the end,
  // an empty argument, UTF-8 and shell characters. The literal with "ber" is split because b and e
  // are hex digits and would otherwise be read as part of the escape.
  const std::vector<std::string> extra = {"%{url_effective}", "duration<=900", "track.%(ext)s", "say \"hi\"",
                                          "C:\\folder\\", "", "\xC3\x9C" "ber", "^&|<>%PATH%!"};
  auto run = run_ytdlp(ytdlp(), extra, "a \"b\" c\\");
  ASSERT_TRUE(run.ok());
  auto records = log("yt-log.jsonl", "run");
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::string> want = {"--no-config", "--no-warnings", "--no-playlist", "--no-progress", "--no-color"};
  want.insert(want.end(), extra.begin(), extra.end());
  // The marker ends the options, so a target that begins with a dash is still taken as a target.
  want.push_back("--");
  want.push_back("a \"b\" c\\");
  EXPECT_EQ(records[0]["argv"].get<std::vector<std::string>>(), want);
}

TEST_F(ChildRunner, StandInRefusesArgumentsOutOfForm) {
  auto run = run_in_job(ChildCommand{ytdlp(), {L"--no-config", L"target"}});
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(run->success);
  EXPECT_NE(run->standard_error.find("unexpected argv"), std::string::npos);
}

// With a limit of 1000 bytes the 4-byte page is written and the 2000-byte body is refused, with
// curl's own message carried in the error.
TEST_F(ChildRunner, CurlDownloadWritesTheFileAndRefusesTooLarge) {
  curl_rules({{{"match", "/small"}, {"body", "page"}}, {{"match", "/large"}, {"body_size", 2000}}});
  const fs::path out = dir_ / "page.part";
  ASSERT_TRUE(curl_download("https://music.test/small", out, 1000).ok());
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "page");
  auto large = curl_download("https://music.test/large", dir_ / "large.part", 1000);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().text(), "curl failed: curl: (63) Maximum file size exceeded");
  auto records = log("curl-log.jsonl", "run");
  ASSERT_EQ(records.size(), 2u);
  // Proves that the program was taken from System32 under SystemRoot.
  EXPECT_EQ(records[0]["path"].get<std::string>(), wide_to_utf8((dir_ / "System32" / "curl.exe").wstring()));
  EXPECT_EQ(records[0]["argv"].back().get<std::string>(), "https://music.test/small");
}

// On Windows a child started at the same moment can inherit the write end of another run's pipe,
// and the reader then sees no end until that child is gone. The quick runs start about 0.3 s in
// and the hanging ones last 3 s, so such a leak would cost a quick run some 2.7 s, well over the 1
// s allowed.
TEST_F(ChildRunner, InstantRunsDoNotWaitForHangingRunsBesideThem) {
  ytdlp_rules({{{"match", "hang"}, {"hang", true}}, {{"match", "quick"}, {"stdout", "quick"}}});
  std::vector<std::thread> threads;
  std::atomic<int> slow_instant{0}, failed{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto run = run_in_job(ytdlp_run("hang"), 3s);
      // A hanging run is expected to come back without success; an error or a success counts as a
      // failure.
      if (!run || run->success) ++failed;
    });
  }
  std::this_thread::sleep_for(300ms);  // the hanging runs are started
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto started = std::chrono::steady_clock::now();
      auto run = run_in_job(ytdlp_run("quick"));
      if (!run || run->standard_output != "quick") ++failed;
      if (std::chrono::steady_clock::now() - started > 1000ms) ++slow_instant;
    });
  }
  // The threads use the counters by reference, so all of them are joined before the counters are
  // read or go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(slow_instant.load(), 0);
}

TEST_F(ChildRunner, ChildHoldsNoOtherInheritableHandle) {
  // Another pipe's write end, inheritable in this process while a run
  // starts its child (as a neighbour's is between its pipe and its start).
  HANDLE other_read = nullptr, other_write = nullptr;
  ASSERT_TRUE(CreatePipe(&other_read, &other_write, nullptr, 0));
  ASSERT_TRUE(SetHandleInformation(other_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ytdlp_rules({{{"match", "hang"}, {"hang", true}}});
  std::thread slow([&] { (void)run_in_job(ytdlp_run("hang"), 3s); });
  for (auto until = std::chrono::steady_clock::now() + 10s;
       log("yt-log.jsonl", "done").empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(log("yt-log.jsonl", "done").empty());
  // With this process's copy closed, the pipe ends at once unless the
  // hanging child holds one too.
  CloseHandle(other_write);
  const auto before = std::chrono::steady_clock::now();
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(other_read, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  CloseHandle(other_read);
  slow.join();
}

}  // namespace
}  // namespace vantro
