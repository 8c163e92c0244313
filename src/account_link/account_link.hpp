#pragma once

// The account link: the loopback server behind the web app's account frame.
// It serves the frame page and its script, and the routes the frame calls.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "launch/launch_url.hpp"
#include "net/event_slot.hpp"
#include "net/loopback_server.hpp"
#include "base/os_error.hpp"

namespace vantro {

inline constexpr size_t ACCOUNT_BODY_LIMIT = 1024;
inline constexpr size_t UPDATE_BODY_LIMIT = size_t{128} * 1024 * 1024;
inline constexpr size_t MUSIC_BODY_LIMIT = 4096;
inline constexpr std::string_view APP_VERSION = "0.11.0";

// The route state of every account route; never changed after the start,
// each request works on its own copy.
struct AccountState {
  std::string parent_origin;  // the web app's origin
  std::string local_origin;   // "http://127.0.0.1:{port}", the only Origin the protected routes take
  std::filesystem::path remembered_path;  // the token file of parent_origin
};

// The paths of one account link, all below "/account/{token}".
struct AccountPaths {
  std::string base;
  std::string frame;
  std::string keys;
  std::string alive;
  std::string update;
  std::string music;  // the prefix of "/music/{op}", ending in "/"

  explicit AccountPaths(std::string_view token);
};

// The account link server's stop signal, owned by the UI thread's state.
// Dropping it tells the server to stop accepting and let open connections
// finish; the caller does not wait.
class AccountLinkHandle {
 public:
  AccountLinkHandle() = default;
  explicit AccountLinkHandle(LinkHandle<bool> stop) : stop_(std::move(stop)) {}
  AccountLinkHandle(AccountLinkHandle&&) noexcept = default;
  AccountLinkHandle& operator=(AccountLinkHandle&&) noexcept = default;
  AccountLinkHandle(const AccountLinkHandle&) = delete;
  AccountLinkHandle& operator=(const AccountLinkHandle&) = delete;

 private:
  std::optional<LinkHandle<bool>> stop_;
};

// The remembered folder's token file of an origin: the lower-case hex
// SHA-256 of the origin text and ".dat".
std::filesystem::path remembered_token_path(const std::filesystem::path& remembered_folder,
                                            std::string_view parent_origin);

// "setup" when a regular file "unins000.exe" (links followed) lies beside
// the program at `program`, else "portable".
std::string_view app_kind_for(const std::filesystem::path& program);
// The same for the running program; never fails.
std::string_view app_kind();

// The fragment keys of a started account link.
std::string account_fragment_keys(uint16_t port, std::string_view token, std::string_view kind);

// A JSON reply (keys sorted); a 200 also says "no-store".
HttpResponse json_response(http::status status, const nlohmann::json& value);

// Every route of the account link, in the order they are tried.
Router account_router(const AccountPaths& paths, const AccountState& state);

// Starts the account link on its own thread ("account-link") and appends
// its keys to the fragment ("&" first only after a fragment that holds
// text). On failure nothing is left running or created past the failing
// step and the URL is unchanged. UI thread.
[[nodiscard]] OsResult<AccountLinkHandle> start_account_link(LaunchUrl& url);

}  // namespace vantro
