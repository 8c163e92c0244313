#pragma once

// Setup files offered by the room host: checked by name, signature and
// SHA-256, kept in the user's Downloads folder (or the program's "updates"
// folder) without ever replacing another file, and shown in Explorer.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "net/loopback_server.hpp"
#include "base/os_error.hpp"

namespace vantro {

// The query of an update: "name" and "sha256", each exactly once.
struct UpdateQuery {
  std::string name;
  std::string sha256;
};

// None when the target has no query or either key is missing or repeated;
// other keys are ignored.
std::optional<UpdateQuery> parse_update_query(std::string_view target);

// "VantroChat-{v}-Setup.exe" or "VantroChat-{v}-Portable.exe", the version
// three dot-separated runs of 1 to 4 ASCII digits.
bool is_update_name(std::string_view name);

// USERPROFILE\Downloads when that is an absolute path of an existing
// folder, else the "updates" folder of the data folder (not created here).
[[nodiscard]] OsResult<std::filesystem::path> update_folder();

// Keeps the file in `folder` (created when missing) under its name or the
// first "{stem} (n).exe" (n = 2..99) that is free or already holds these
// bytes; never replaces a file. Invalid-data for a refused name, no "MZ"
// or another digest, before anything is created.
[[nodiscard]] OsResult<std::filesystem::path> store_update_file(const std::filesystem::path& folder,
                                                                std::string_view name, std::string_view sha256,
                                                                std::string_view bytes);

// The folder, the store, then Explorer showing the kept file. Blocking.
[[nodiscard]] OsResult<std::filesystem::path> run_account_update(const UpdateQuery& query, std::string_view bytes);

// Explorer's command line: `"{windows}\explorer.exe" /select,"{file}"`
// (kept names hold spaces, and Explorer wants the path quoted apart from
// the switch).
std::wstring explorer_command_line(const std::wstring& windows_folder, const std::wstring& file);

// Starts Explorer with the file selected; failures are ignored.
void show_in_explorer(const std::filesystem::path& file);

// Tests: runs between a candidate's read and the rename onto it.
void set_update_rename_hook(std::function<void(const std::filesystem::path& candidate)> hook);

// POST ".../update": query (400), body, Origin `local_origin` (403), then
// the store on the blocking pool: 200 {"file","folder"}, 422 for a refused
// file, 500 otherwise.
Handler account_update_handler(std::string local_origin);
std::optional<HttpResponse> check_update_query(const HttpRequest& header);

}  // namespace vantro
