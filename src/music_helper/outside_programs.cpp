/*
 * Builds the argument lists for curl and yt-dlp, runs them through run_child on the calling thread
 * and turns an unsuccessful run into an error. Both builders put the outside text after "--", so
 * an address or search that begins with a dash is not read as an option. A curl failure keeps its
 * standard error as text, while a yt-dlp failure is reduced to a MusicReason.
 */
#include "music_helper/outside_programs.hpp"

#include "base/environment.hpp"
#include "base/utf.hpp"
#include "music_helper/tools_folder.hpp"
#include "url/unicode.hpp"

namespace vantro {

std::filesystem::path curl_path() {
  auto root = environment_path(L"SystemRoot");
  return root.value_or(std::filesystem::path(L"C:\\Windows")) / "System32" / "curl.exe";
}

std::wstring child_argument(std::string_view utf8) { return utf8_to_wide(utf8); }

ChildCommand curl_download_command(std::string_view url, const std::filesystem::path& output, uint64_t max_bytes) {
  ChildCommand command{curl_path(), {}};
  // The fixed list ends with "--max-filesize", so the byte limit must be the next argument pushed.
  // "=https" holds the first request and its redirects to https, -f turns an HTTP error status
  // into a failed run, and -sS hides progress but keeps the message that curl_failure quotes.
  for (const char* fixed : {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "5",
                            "--max-time", "120", "--max-filesize"})
    command.arguments.push_back(child_argument(fixed));
  command.arguments.push_back(child_argument(std::to_string(max_bytes)));
  command.arguments.push_back(L"-A");
  command.arguments.push_back(child_argument(MUSIC_USER_AGENT));
  command.arguments.push_back(L"-o");
  command.arguments.push_back(path_to_wide(output));
  command.arguments.push_back(L"--");
  command.arguments.push_back(child_argument(url));
  return command;
}

OsError curl_failure(const ChildOutput& output) {
  return OsError::make(ErrorKind::other,
                       "curl failed: " + std::string(trim_white_space(output.standard_error)));
}

OsResult<void> curl_download(std::string_view url, const std::filesystem::path& output, uint64_t max_bytes) {
  auto run = run_child(curl_download_command(url, output, max_bytes));
  if (!run) return std::move(run).error();
  if (!run->success) return curl_failure(*run);
  return Ok{};
}

ChildCommand ytdlp_command(const std::filesystem::path& exe, const std::vector<std::string>& extra,
                           std::string_view target) {
  ChildCommand command{exe, {}};
  for (const char* fixed : {"--no-config", "--no-warnings", "--no-playlist", "--no-progress", "--no-color"})
    command.arguments.push_back(child_argument(fixed));
  for (const auto& argument : extra) command.arguments.push_back(child_argument(argument));
  command.arguments.push_back(L"--");
  command.arguments.push_back(child_argument(target));
  return command;
}

// A plain substring search over lowered text, so the words below must be lower case. "HTTP Error
// 503" contains "http error 5" and gives helper; "HTTP Error 404" matches no word and gives
// not_found.
MusicReason classify_ytdlp_failure(std::string_view standard_error) {
  std::string lower(standard_error);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* word : {"getaddrinfo", "timed out", "connection", "network is unreachable", "ssl",
                           "certificate", "http error 5", "429"})
    if (lower.find(word) != std::string::npos) return MusicReason::helper;
  if (trim_white_space(standard_error).empty()) return MusicReason::helper;
  return MusicReason::not_found;
}

MusicResult<ChildOutput> run_ytdlp(const std::filesystem::path& exe, const std::vector<std::string>& extra,
                                   std::string_view target) {
  // Asked before each run, so turning the helper off also stops a request that is between two
  // yt-dlp runs.
  if (music_helper_off()) return MusicReason::helper;
  auto run = run_child(ytdlp_command(exe, extra, target));
  if (!run) return MusicReason::helper;
  if (run->success) return std::move(run).value();
  return classify_ytdlp_failure(run->standard_error);
}

}  // namespace vantro
