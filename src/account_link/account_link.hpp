#pragma once

#include <memory>

#include "launch/launch_url.hpp"
#include "base/os_error.hpp"

namespace vantro {

// The account link server's stop signal, owned by the UI thread's state.
// Dropping it tells the server to stop accepting and let open connections
// finish; the caller does not wait.
class AccountLinkHandle {
 public:
  AccountLinkHandle() = default;
  AccountLinkHandle(AccountLinkHandle&&) noexcept = default;
  AccountLinkHandle& operator=(AccountLinkHandle&&) noexcept = default;
  AccountLinkHandle(const AccountLinkHandle&) = delete;
  AccountLinkHandle& operator=(const AccountLinkHandle&) = delete;
};

// Starts the account link and appends its keys ("accountPort=…&
// accountToken=…&appVersion=0.11.0&appKind=…") to the fragment; on failure
// the URL is unchanged. The server is not part of this build yet, so this
// always fails with an error that the caller drops. UI thread.
[[nodiscard]] OsResult<AccountLinkHandle> start_account_link(LaunchUrl& url);

}  // namespace vantro
