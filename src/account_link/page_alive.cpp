#include "account_link/page_alive.hpp"

#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

// Before the main window is published the count changes all the same and
// nothing is posted.
void announce_page_count() noexcept { (void)post_to_main_window(WM_APP_PAGE_COUNT); }

}  // namespace

AccountPageGuard::AccountPageGuard() {
  OPEN_PAGES.fetch_add(1);
  announce_page_count();
}

AccountPageGuard::~AccountPageGuard() { release_account_page(); }

void AccountPageGuard::release_account_page() noexcept {
  if (!held_) return;
  held_ = false;
  OPEN_PAGES.fetch_sub(1);
  announce_page_count();
}

asio::awaitable<void> account_alive_socket(std::shared_ptr<WsConnection> socket) {
  AccountPageGuard guard;
  while (co_await socket->read_message()) {
  }
  guard.release_account_page();
}

}  // namespace vantro
