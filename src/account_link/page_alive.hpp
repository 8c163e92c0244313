#pragma once

// The page-alive socket: every open account frame holds one, and the count
// of them tells the UI thread when the last page has closed.

#include <memory>

#include "net/loopback_server.hpp"

namespace vantro {

// The largest message and frame an alive socket takes.
inline constexpr size_t ALIVE_MESSAGE_LIMIT = 16;

// One open alive socket: OPEN_PAGES +1 and an announcement when made, -1 and
// an announcement when released (at the latest when destroyed).
class AccountPageGuard {
 public:
  AccountPageGuard();
  ~AccountPageGuard();
  AccountPageGuard(const AccountPageGuard&) = delete;
  AccountPageGuard& operator=(const AccountPageGuard&) = delete;

  void release_account_page() noexcept;

 private:
  bool held_ = true;
};

// Counts the socket while it is open and discards whatever it carries. It
// ends with the stream, a receive error or anything over the limit; and when
// the server's loop is dropped, which releases the count all the same.
asio::awaitable<void> account_alive_socket(std::shared_ptr<WsConnection> socket);

}  // namespace vantro
