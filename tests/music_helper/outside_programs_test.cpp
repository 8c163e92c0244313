/*
 * Checks the command lines built for curl and yt-dlp and how the results of running them are
 * reported. The command builders are pure, so their argument lists are compared whole. The run
 * functions go through the process-wide child runner, which FakeRunner replaces for as long as it
 * lives, so no real program starts. A failed curl run keeps its error text, while a failed yt-dlp
 * run is reduced to a MusicReason.
 */
#include "music_helper/outside_programs.hpp"

#include <gtest/gtest.h>

#include "music_helper/tools_folder.hpp"
#include "music_test_support.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using testing_support::command_texts;
using testing_support::DataFolder;
using testing_support::FakeRunner;
using testing_support::output_of;

TEST(OutsidePrograms, CurlPathFollowsSystemRoot) {
  testing_support::set_env(L"SystemRoot", L"D:\\Win");
  EXPECT_EQ(curl_path(), fs::path(L"D:\\Win") / "System32" / "curl.exe");
  // Unset, the variable gives way to C:\Windows.
  testing_support::set_env(L"SystemRoot", std::nullopt);
  EXPECT_EQ(curl_path(), fs::path(L"C:\\Windows") / "System32" / "curl.exe");
}

TEST(OutsidePrograms, CurlDownloadArguments) {
  auto command = curl_download_command("https://h/x?a=1&b=%20", fs::path("out.part"), 1048576);
  // Compared with curl_path() itself, so the check holds whatever SystemRoot is at this point.
  EXPECT_EQ(command.program, curl_path());
  EXPECT_EQ(command_texts(command),
            (std::vector<std::string>{"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "5",
                                      "--max-time", "120", "--max-filesize", "1048576", "-A",
                                      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) VantroChat", "-o", "out.part",
                                      "--", "https://h/x?a=1&b=%20"}));
}

TEST(OutsidePrograms, CurlFailureCarriesTrimmedStandardError) {
  FakeRunner runner([](const ChildCommand&) -> OsResult<ChildOutput> {
    // Standard output is filled to show that it stays out of the message; just the trimmed
    // standard error follows the "curl failed: " prefix.
    return output_of("ignored", false, "  curl: (22) The requested URL returned error: 404\r\n");
  });
  auto result = curl_download("https://h/x", "out", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::other);
  EXPECT_EQ(result.error().text(), "curl failed: curl: (22) The requested URL returned error: 404");
}

TEST(OutsidePrograms, CurlRunnerErrorComesBackUnchanged) {
  FakeRunner runner([](const ChildCommand&) -> OsResult<ChildOutput> { return interrupted_error(); });
  auto result = curl_download("https://h/x", "out", 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::interrupted);
  EXPECT_EQ(result.error().text(), "operation interrupted");
}

TEST(OutsidePrograms, YtdlpArgumentsPutTheTargetAfterDashes) {
  // Five fixed options come first, then the caller's, then "--" and the target. The fake runners
  // of the download tests rely on this order when they pick arguments by index. The "--" ends
  // option parsing, so a target that starts with a dash is not taken for an option.
  auto command = ytdlp_command("C:\\t\\yt-dlp.exe", {"--flat-playlist", "--dump-single-json"}, "ytsearch5:-x");
  EXPECT_EQ(command_texts(command),
            (std::vector<std::string>{"--no-config", "--no-warnings", "--no-playlist", "--no-progress", "--no-color",
                                      "--flat-playlist", "--dump-single-json", "--", "ytsearch5:-x"}));
}

// Network, TLS, 429 and 503 errors and blank output count as trouble with the helper; a 404 or an
// unavailable video means the track is not there. The certificate rows differ in letter case and
// get the same answer.
TEST(OutsidePrograms, YtdlpFailureClassification) {
  struct Case {
    const char* err;
    MusicReason want;
  } cases[] = {
      {"ERROR: HTTP Error 503: Service Unavailable", MusicReason::helper},
      {"ERROR: HTTP Error 404: Not Found", MusicReason::not_found},
      {"ERROR: HTTP Error 429: Too Many Requests", MusicReason::helper},
      {"ERROR: [Errno 11001] getaddrinfo failed", MusicReason::helper},
      {"ERROR: The read operation timed out", MusicReason::helper},
      {"ERROR: Connection reset", MusicReason::helper},
      {"ERROR: Network is unreachable", MusicReason::helper},
      {"ERROR: [SSL: CERTIFICATE_VERIFY_FAILED]", MusicReason::helper},
      {"ERROR: SSL handshake", MusicReason::helper},
      {"ERROR: bad Certificate", MusicReason::helper},
      {" \r\n\t ", MusicReason::helper},
      {"", MusicReason::helper},
      {"ERROR: [youtube] abc: Video unavailable", MusicReason::not_found},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_failure(c.err), c.want) << c.err;
}

TEST(OutsidePrograms, RunYtdlpResults) {
  DataFolder data;
  int calls = 0;
  // The counter picks the answer, so the order of the calls below matters: success, failed
  // program, runner error.
  FakeRunner runner([&](const ChildCommand&) -> OsResult<ChildOutput> {
    ++calls;
    if (calls == 1) return output_of("{}", true);
    if (calls == 2) return output_of("", false, "ERROR: Video unavailable");
    return interrupted_error();
  });
  auto ok = run_ytdlp("yt-dlp.exe", {}, "x");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->standard_output, "{}");
  EXPECT_EQ(run_ytdlp("yt-dlp.exe", {}, "x").error(), MusicReason::not_found);
  EXPECT_EQ(run_ytdlp("yt-dlp.exe", {}, "x").error(), MusicReason::helper);
  // The argument false switches the helper off by writing a marker under the data folder, which is
  // why this test needs a DataFolder of its own.
  ASSERT_TRUE(set_helper_off(false).ok());
  EXPECT_EQ(run_ytdlp("yt-dlp.exe", {}, "x").error(), MusicReason::helper);
  EXPECT_EQ(calls, 3);  // off: nothing run
}

}  // namespace
}  // namespace vantro
