#include "browser_launch/browser_record.hpp"

#include <limits>

#include "url/unicode.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/json_strict.hpp"
#include "base/utf.hpp"
#include "zero_metrics/zero_metrics.hpp"

namespace vantro {

std::atomic<uint32_t> BROWSER_PID{0};

namespace {

constexpr const wchar_t* RECORD_FILE = L"browser-process.json";
// The record is a few dozen bytes; anything much longer is not ours.
constexpr size_t RECORD_READ_LIMIT = 64 * 1024;

}  // namespace

std::optional<std::filesystem::path> data_folder_from(const std::optional<std::wstring>& local_app_data) {
  if (!local_app_data || !is_absolute_path_text(*local_app_data)) return std::nullopt;
  return path_from_wide(join_path_text(*local_app_data, L"VantroChat"));
}

std::filesystem::path browser_profile_folder(const std::filesystem::path& data_folder) {
  return join_path(data_folder, L"Browser");
}

std::string browser_record_json(const Browser& browser) {
  return "{\"pid\":" + std::to_string(browser.pid) + ",\"created\":" + std::to_string(browser.created) + "}";
}

std::optional<Browser> parse_browser_record(std::string_view text) {
  // The strict reader refuses any text after the value; JSON white space is
  // exactly space, tab, LF and CR. A member given twice in the record is
  // refused; what a skipped member holds is not looked at.
  auto document = parse_json_members(text);
  if (!document) return std::nullopt;
  const nlohmann::ordered_json* json = &document->value;
  // Both accepted shapes are reduced to these two pointers into `document`:
  // {"created":34,"pid":12} and [12,34] give the same Browser.
  const nlohmann::ordered_json* pid = nullptr;
  const nlohmann::ordered_json* created = nullptr;
  if (document->is_object) {
    if (has_repeated_name(document->members)) return std::nullopt;
    auto p = find_member(document->members, "pid");
    auto c = find_member(document->members, "created");
    if (p == nullptr || c == nullptr) return std::nullopt;
    pid = &p->value;
    created = &c->value;
  } else if (json->is_array()) {
    if (json->size() != 2) return std::nullopt;
    pid = &(*json)[0];
    created = &(*json)[1];
  } else {
    return std::nullopt;
  }
  // The limit keeps the cast to 32 bits below exact: a pid of 4294967296 is refused, not cut to 0.
  auto pid_value = json_exact_uint(*pid, std::numeric_limits<uint32_t>::max());
  auto created_value = json_exact_uint(*created, std::numeric_limits<uint64_t>::max());
  if (!pid_value || !created_value) return std::nullopt;
  return Browser{static_cast<uint32_t>(*pid_value), *created_value};
}

std::optional<std::filesystem::path> add_browser_profile_args(BrowserCommand& command) {
  auto folder = data_folder_from(environment_variable(L"LOCALAPPDATA"));
  if (!folder) return std::nullopt;
  // Every step that can fail comes before the first push_back, which is what leaves the command
  // untouched on failure. Only the data folder is created here; the Browser folder inside it is
  // merely named in the argument.
  if (!create_folders(*folder)) return std::nullopt;
#ifdef _WIN32
  // A path with spaces gets no quotes here, since start_browser_process quotes the arguments when
  // it builds the command line.
  command.arguments.push_back(L"--user-data-dir=" + browser_profile_folder(*folder).native());
#else
  command.arguments.push_back(L"--user-data-dir=" + utf8_to_wide(browser_profile_folder(*folder).native()));
#endif
  command.arguments.push_back(L"--no-first-run");
  command.arguments.push_back(L"--no-default-browser-check");
  command.arguments.push_back(L"--disable-sync");
  command.arguments.push_back(L"--disable-features=msImplicitSignin,msEdgeSignin");
  return folder;
}

BrowserRecordSystem system_browser_record() {
  return BrowserRecordSystem{[](uint32_t pid) { return process_info(pid); }, current_process_id()};
}

void record_browser_process_with(const BrowserRecordSystem& system,
                                 const std::optional<std::filesystem::path>& data_folder, uint32_t pid,
                                 const std::function<void(const Browser&)>& publish) {
  if (!data_folder) return;
  if (!BROWSER_PROFILE_DIR.get()) {
    BROWSER_PROFILE_DIR.set_if_unset(
        to_lower_full(path_utf8(browser_profile_folder(*data_folder))));
  }

  const auto record_path = join_path(*data_folder, RECORD_FILE);
  std::optional<Browser> stored;
  if (auto bytes = read_file_prefix(record_path, RECORD_READ_LIMIT); bytes && bytes->size() < RECORD_READ_LIMIT)
    stored = parse_browser_record(*bytes);
  if (stored) {
    // A browser started earlier on this profile may still be the one that
    // shows the app: a later start usually hands over to it and ends.
    auto info = system.process_info(stored->pid);
    if (info && info->created == stored->created) {
      publish(*stored);
      return;
    }
  }

  auto info = system.process_info(pid);
  if (!info) return;
  const Browser launched{pid, info->created};
  const auto temp = join_path(*data_folder, (L"browser-process-" + std::to_wstring(system.own_pid) + L".tmp").c_str());
  (void)atomic_write_file(record_path, temp, browser_record_json(launched));
  publish(launched);
}

void record_browser_process(ZeroMetricsHandle& zero, const std::optional<std::filesystem::path>& data_folder,
                            uint32_t pid) {
  // Capturing `zero` by reference is enough because `publish` is called before this function
  // returns and is not kept.
  record_browser_process_with(system_browser_record(), data_folder, pid,
                              [&zero](const Browser& browser) { zero.publish(browser); });
}

}  // namespace vantro
