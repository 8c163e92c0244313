#include "account_link/account_update.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "account_link/account_link.hpp"
#include "url/form_urlencoded.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

constexpr int MAX_CANDIDATES = 99;
// Reads and renames of one name before the next is tried: a name that reads
// as missing yet cannot be taken (a dangling link) would otherwise be tried
// for ever.
constexpr int TRIES_PER_CANDIDATE = 3;

std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> rename_hook;

void before_rename(const std::filesystem::path& candidate) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // set_update_rename_hook without a deadlock.
    std::lock_guard lock(hook_mutex);
    hook = rename_hook;
  }
  if (hook) hook(candidate);
}

bool digits_run(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only the expected text is folded, since to_hex gives lower case: "AB" matches "ab". The length
// test also keeps the index within both texts.
bool same_digest(std::string_view expected, const std::string& actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual[i]) return false;
  }
  return true;
}

std::wstring wide(std::string_view text) { return utf8_to_wide(text); }

// "{stem}.{uuid}.part", a setup file on its way in (see store_update_file).
bool is_part_file_name(std::string_view name) {
  auto stem = temp_name_stem(name, ".part");
  return stem && is_update_name(std::string(*stem) + ".exe");
}

// A path component as text, unshowable characters as U+FFFD; none when
// there is no such component.
nlohmann::json component_text(const std::filesystem::path& component) {
  if (component.empty()) return nullptr;
#ifdef _WIN32
  return wide_to_utf8(component.native());
#else
  return wide_to_utf8(utf8_to_wide(component.native()));
#endif
}

}  // namespace

std::optional<UpdateQuery> parse_update_query(std::string_view target) {
  auto query = request_query(target);
  if (!query) return std::nullopt;
  UpdateQuery result;
  // Counted instead of letting the last one win: "name=a&name=a" makes names 2 and is refused, and
  // a missing key leaves its count at 0.
  int names = 0, digests = 0;
  for (auto& [key, value] : parse_form_urlencoded(*query)) {
    if (key == "name") {
      ++names;
      result.name = std::move(value);
    } else if (key == "sha256") {
      ++digests;
      result.sha256 = std::move(value);
    }
  }
  if (names != 1 || digests != 1) return std::nullopt;
  return result;
}

// Past the prefix, "1.2.3-Setup.exe" leaves the version "1.2.3". A name that passes holds no slash
// or backslash, so store_update_file can join it to the folder as a single component.
bool is_update_name(std::string_view name) {
  constexpr std::string_view PREFIX = "VantroChat-";
  if (name.substr(0, PREFIX.size()) != PREFIX) return false;
  std::string_view rest = name.substr(PREFIX.size());
  std::string_view version;
  for (std::string_view suffix : {std::string_view("-Setup.exe"), std::string_view("-Portable.exe")}) {
    // Strictly longer than the suffix, so at least one character is left for the version.
    if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
      version = rest.substr(0, rest.size() - suffix.size());
      break;
    }
  }
  if (version.empty()) return false;
  for (int part = 0; part < 3; ++part) {
    size_t dot = version.find('.');
    std::string_view digits = part < 2 ? version.substr(0, dot) : version;
    if (part < 2 && dot == std::string_view::npos) return false;
    if (!digits_run(digits)) return false;
    if (part < 2) version.remove_prefix(dot + 1);
  }
  return true;
}

OsResult<std::filesystem::path> update_folder() {
  if (auto profile = environment_path(L"USERPROFILE")) {
    std::filesystem::path downloads = join_path(*profile, L"Downloads");
    std::error_code ec;
    // With the error_code overload a failed check counts as no directory, which leads to the data
    // folder instead of an exception.
    if (is_absolute_path(downloads) && std::filesystem::is_directory(downloads, ec)) return downloads;
  }
  auto data = data_folder_path();
  if (!data) return std::move(data).error();
  return join_path(*data, L"updates");
}

OsResult<std::filesystem::path> store_update_file(const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view sha256_text, std::string_view bytes) {
  if (!is_update_name(name)) return OsError::make(ErrorKind::invalid_data, "name");
  if (bytes.size() < 2 || bytes.substr(0, 2) != "MZ") return OsError::make(ErrorKind::invalid_data, "signature");
  if (!same_digest(sha256_text, to_hex(sha256(bytes)))) return OsError::make(ErrorKind::invalid_data, "hash");
  if (auto created = create_folders(folder); !created) return std::move(created).error();
  // What a kill during an earlier store left.
  remove_old_leftovers(folder, is_part_file_name);

  const std::string stem(name.substr(0, name.size() - 4));
  std::optional<std::filesystem::path> temp;
  auto finish = [&](OsResult<std::filesystem::path> result) {
    if (temp) remove_file_quietly(*temp);
    return result;
  };
  for (int n = 1; n <= MAX_CANDIDATES; ++n) {
    const std::string candidate = n == 1 ? std::string(name) : stem + " (" + std::to_string(n) + ").exe";
    const std::filesystem::path path = join_path(folder, wide(candidate));
    for (int tries = 0; tries < TRIES_PER_CANDIDATE; ++tries) {
      auto existing = read_file_prefix(path, bytes.size() + 1);
      if (existing) {
        if (*existing == bytes) return finish(path);
        break;  // other bytes: the next name
      }
      if (existing.error().kind != ErrorKind::not_found) return finish(std::move(existing).error());
      if (!temp) {
        auto uuid = try_new_uuid_v4();
        if (!uuid) return finish(std::move(uuid).error());
        temp = join_path(folder, wide(stem + "." + *uuid + ".part"));
        if (auto written = write_whole_file(*temp, bytes); !written) return finish(std::move(written).error());
      }
      before_rename(path);
      // Never over a file that came meanwhile: then it is read again.
      auto renamed = rename_no_replace(*temp, path);
      if (renamed) {
        temp.reset();
        return path;
      }
      if (renamed.error().kind != ErrorKind::already_exists) return finish(std::move(renamed).error());
    }
  }
  return finish(OsError::make(ErrorKind::already_exists, "every name is taken"));
}

OsResult<std::filesystem::path> run_account_update(const UpdateQuery& query, std::string_view bytes) {
  auto folder = update_folder();
  if (!folder) return std::move(folder).error();
  auto kept = store_update_file(*folder, query.name, query.sha256, bytes);
  if (!kept) return std::move(kept).error();
  // Returns nothing, so a failure to show the file does not change the result.
  show_in_explorer(*kept);
  return kept;
}

std::wstring explorer_command_line(const std::wstring& windows_folder, const std::wstring& file) {
  std::wstring program = windows_folder;
  // A Windows folder that is a drive root, such as "C:\", already ends in a backslash.
  if (!program.empty() && program.back() != L'\\') program += L'\\';
  program += L"explorer.exe";
  return L"\"" + program + L"\" /select,\"" + file + L"\"";
}

void set_update_rename_hook(std::function<void(const std::filesystem::path& candidate)> hook) {
  // Shares the lock with before_rename. An empty function switches the hook off.
  std::lock_guard lock(hook_mutex);
  rename_hook = std::move(hook);
}

std::optional<HttpResponse> check_update_query(const HttpRequest& header) {
  if (parse_update_query(header.target())) return std::nullopt;
  return rejection(http::status::bad_request, "the query needs one name and one sha256");
}

Handler account_update_handler(std::string local_origin) {
  return [local_origin = std::move(local_origin)](const HttpRequest& request) -> asio::awaitable<Reply> {
    if (!origin_matches(request, local_origin)) co_return reply(empty_response(http::status::forbidden));
    // Dereferenced without a test: the route's check_header, check_update_query, has already
    // refused any target that does not parse, so the two must stay paired in the route table.
    auto work = [query = *parse_update_query(request.target()), body = take_body(request)] {
      return run_account_update(query, body);
    };
    auto kept = co_await run_blocking(std::move(work));
    if (!kept) co_return reply(empty_response(http::status::internal_server_error));
    if (!kept->ok()) {
      co_return reply(empty_response(kept->error().kind == ErrorKind::invalid_data
                                         ? http::status::unprocessable_entity
                                         : http::status::internal_server_error));
    }
    const std::filesystem::path& path = kept->value();
    // Only the last two components go back, not the full path: a file kept as
    // "C:\D\Downloads\a.exe" is answered with "a.exe" and "Downloads".
    nlohmann::json answer = {{"file", component_text(path.filename())},
                             {"folder", component_text(path.parent_path().filename())}};
    co_return reply(json_response(http::status::ok, answer));
  };
}

}  // namespace vantro
