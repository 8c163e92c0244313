// yt-dlp updates against a release served by the stand-in curl.exe: the
// swap of a checked copy, refused downloads that keep the old copy, a swap
// while the copy is in use, and background checks that start one probe.

#include <windows.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "music_helper/music_seams.hpp"
#include "music_helper/tools_folder.hpp"
#include "music_helper/ytdlp_update.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Goes up from the test program's own folder to its sibling: out/tests/x.exe gives out/test-tools.
fs::path test_tools() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path().parent_path() / "test-tools";
}

// Binary mode keeps line ends and Ctrl-Z bytes as they are, so contents compare byte for byte. A
// missing file reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class YtdlpUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantro-update-" + new_uuid_v4());
    fs::create_directories(dir_ / "System32");
    fs::create_directories(tools());
    ASSERT_TRUE(CopyFileW((test_tools() / "curl.exe").c_str(), (dir_ / "System32" / "curl.exe").c_str(), FALSE));
    SetEnvironmentVariableW(L"SystemRoot", dir_.c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.c_str());
    SetEnvironmentVariableW(L"VANTRO_CURL_RULES", (dir_ / "curl-rules.json").c_str());
    SetEnvironmentVariableW(L"VANTRO_CURL_LOG", (dir_ / "curl-log.jsonl").c_str());
    // The new release: a marked copy of the stand-in yt-dlp.
    new_exe_ = read_all(test_tools() / "yt-dlp.exe") + "release 2026.12.20";
    std::ofstream(dir_ / "new-yt-dlp.exe", std::ios::binary) << new_exe_;
    std::ofstream(tools() / "yt-dlp.exe", std::ios::binary) << "MZ old copy";
    std::ofstream(tools() / "yt-dlp.version", std::ios::binary) << "2026.12.12";
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path tools() const { return dir_ / "VantroChat" / "tools"; }
  std::string utf8(const fs::path& path) const { return wide_to_utf8(path.wstring()); }
  // The release site: the probe's redirect, the sums and the exe.
  void serve(const std::string& sums, Json exe_rule = Json::object(), const std::string& tag = "2026.12.20") {
    const std::string base = "/releases/download/" + tag + "/";
    exe_rule["match"] = base + "yt-dlp.exe";
    if (!exe_rule.contains("body_size")) exe_rule["body_file"] = utf8(dir_ / "new-yt-dlp.exe");
    Json rules = Json::array({
        {{"match", "/releases/latest"}, {"effective_url", "https://github.com/yt-dlp/yt-dlp/releases/tag/" + tag},
         {"delay_ms", 200}},
        {{"match", base + "SHA2-256SUMS"}, {"body", sums}},
        exe_rule,
    });
    std::ofstream(dir_ / "curl-rules.json", std::ios::binary) << Json{{"rules", rules}}.dump();
  }
  std::string good_sums() const { return to_hex(sha256(new_exe_)) + " *yt-dlp.exe\n"; }
  std::vector<Json> curl_runs() {
    std::vector<Json> runs;
    std::ifstream in(dir_ / "curl-log.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      Json record = Json::parse(line, nullptr, false);
      if (record.is_object() && record["event"] == "run") runs.push_back(record);
    }
    return runs;
  }
  std::vector<std::string> names() {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(tools())) all.push_back(path_to_utf8(entry.path().filename()));
    std::sort(all.begin(), all.end());
    return all;
  }
  YtdlpSources sources() { return YtdlpSources{manifest_, std::nullopt}; }
  void expect_old_copy_kept() {
    EXPECT_EQ(read_all(tools() / "yt-dlp.exe"), "MZ old copy");
    EXPECT_EQ(read_all(tools() / "yt-dlp.version"), "2026.12.12");
    EXPECT_TRUE(fs::exists(tools() / "yt-dlp.tried"));
    for (const auto& name : names()) EXPECT_FALSE(is_leftover_name(name)) << name;
  }

  fs::path dir_;
  std::string new_exe_;
  // Pins the installed tag, not the served 2026.12.20, so by default the new exe is judged by
  // SHA2-256SUMS.
  std::string manifest_ = "version 2026.12.12\nyt-dlp.exe " + std::string(64, '0') + "\n";
};

TEST_F(YtdlpUpdate, CheckedReleaseIsSwappedInAndRuns) {
  std::ofstream(tools() / "yt-dlp.0b1c.part") << "x";
  std::ofstream(tools() / "yt-dlp.version.x.part") << "x";
  std::ofstream(tools() / "SHA2-256SUMS.x.part") << "x";
  std::ofstream(tools() / "yt-dlp.x.old") << "x";
  std::ofstream(tools() / "page.x.part") << "x";
  serve(good_sums());
  auto result = acquire_ytdlp(tools(), false, sources());
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->kind, AcquireOutcome::updated);
  EXPECT_EQ(read_all(tools() / "yt-dlp.exe"), new_exe_);
  EXPECT_EQ(read_all(tools() / "yt-dlp.version"), "2026.12.20");
  EXPECT_EQ(names(), (std::vector<std::string>{"page.x.part", "yt-dlp.checked", "yt-dlp.exe", "yt-dlp.version"}));

  auto runs = curl_runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) VantroChat";
  EXPECT_EQ(runs[0]["argv"], Json({"-fsSIL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "5",
                                   "--max-time", "60", "-A", agent, "-o", "NUL", "-w", "%{url_effective}", "--",
                                   "https://github.com/yt-dlp/yt-dlp/releases/latest"}));
  const std::string exe_part = runs[2]["argv"][14].get<std::string>();
  EXPECT_EQ(runs[2]["argv"], Json({"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "5",
                                   "--max-time", "120", "--max-filesize", "67108864", "-A", agent, "-o", exe_part,
                                   "--", "https://github.com/yt-dlp/yt-dlp/releases/download/2026.12.20/yt-dlp.exe"}));
  EXPECT_EQ(runs[1]["argv"][10], "1048576");
  EXPECT_EQ(path_from_utf8(exe_part).parent_path(), tools());
}

TEST_F(YtdlpUpdate, RefusedDownloadsKeepTheOldCopy) {
  struct Case {
    const char* name;
    std::string sums;
    Json exe_rule;
    std::string tag;
    const char* error;
  } cases[] = {
      {"wrong digest", std::string(64, 'e') + "  yt-dlp.exe\n", Json::object(), "2026.12.20",
       "yt-dlp.exe does not match SHA2-256SUMS"},
      // The manifest pins 2026.12.20 with a digest no file has.
      {"pinned tag", "", Json::object(), "2026.12.20", "yt-dlp.exe does not match SHA2-256SUMS"},
      {"oversized", std::string(64, 'e') + "  yt-dlp.exe\n",
       Json{{"body_size", YTDLP_SIZE_LIMIT + 1}, {"ignore_max_filesize", true}}, "2026.12.20",
       "download larger than 67108864 bytes"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that the yt-dlp.tried found afterwards was written by this case and not by the
    // one before.
    fs::remove(tools() / "yt-dlp.tried");
    manifest_ = std::string(c.name) == "pinned tag" ? "version 2026.12.20\nyt-dlp.exe " + std::string(64, '0')
                                                    : "version 2026.12.12\n";
    // Empty sums mean correct ones. The pinned case therefore serves a matching SHA2-256SUMS and
    // must still fail, which shows that the manifest's digest wins for a tag it pins.
    serve(c.sums.empty() ? good_sums() : c.sums, c.exe_rule, c.tag);
    auto result = acquire_ytdlp(tools(), false, sources());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
    expect_old_copy_kept();
  }
}

TEST_F(YtdlpUpdate, SwitchTurnedOffDuringASlowDownload) {
  serve(good_sums(), Json{{"delay_ms", 1500}});
  // 900 ms falls after the 200 ms probe and inside the 1500 ms exe delay, so the change is noticed
  // only if the switch is read again once the download has begun.
  std::thread off([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    (void)set_helper_off(false);
  });
  auto result = acquire_ytdlp(tools(), false, sources());
  // Joined before the assertions, because an early return would destroy a joinable thread and end
  // the process.
  off.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Get music on this PC is off");
  expect_old_copy_kept();
}

TEST_F(YtdlpUpdate, SwapWhileTheCopyIsInUsePutsTheOldCopyBack) {
  // Held open without delete sharing: it cannot be renamed away.
  HANDLE held = CreateFileW((tools() / "yt-dlp.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  serve(good_sums());
  auto result = acquire_ytdlp(tools(), false, sources());
  // Closed before the assertions, so that an early return cannot leave the file locked when
  // TearDown deletes the folder.
  CloseHandle(held);
  ASSERT_FALSE(result.ok());
  expect_old_copy_kept();
}

TEST_F(YtdlpUpdate, TwoDueChecksAtOnceProbeOnce) {
  serve(good_sums());
  // Due: no stamps yet; the waiting rule is on, so the new tag is only seen.
  std::thread a([&] { ytdlp_update_thread(tools(), sources()); });
  std::thread b([&] { ytdlp_update_thread(tools(), sources()); });
  a.join();
  b.join();
  // One run in total means that the second thread started no curl, and that the first stopped
  // after the probe without fetching the sums or the exe.
  EXPECT_EQ(curl_runs().size(), 1u);
  EXPECT_EQ(read_all(tools() / "yt-dlp.seen"), "2026.12.20");
  EXPECT_TRUE(fs::exists(tools() / "yt-dlp.checked"));
  EXPECT_EQ(read_all(tools() / "yt-dlp.exe"), "MZ old copy");
}

}  // namespace
}  // namespace vantro
