// The real account link for the Chromium tests. Usage:
//   account_test_server {parent scheme} {parent host} {parent port}
// (LOCALAPPDATA must name a folder). Prints "ready {port} {token}", then
// "pages {count}" whenever the count of open pages changes; "quit" on
// standard input ends it. A stand-in UI thread answers key commands: "read"
// with a snapshot, anything else with a 300-character refusal.

#include <atomic>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "account_link/account_link.hpp"
#include "shortcuts/key_command.hpp"
#include "base/key_channel.hpp"
#include "base/page_counts.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: account_test_server scheme host port\n";
    return 2;
  }
  std::atomic<bool> done{false};
  std::mutex out;
  vantro::set_main_window_poster([](uint32_t) { return true; });
  auto [sender, receiver] = vantro::make_channel<vantro::KeyRequest>();
  vantro::set_key_request_queue(std::move(sender));
  std::thread ui([&, receiver = std::move(receiver)]() mutable {
    while (!done) {
      for (auto& request : receiver.drain()) {
        if (std::holds_alternative<vantro::KeyCommandRead>(request.command)) {
          request.reply.send(vantro::KeyReply::success({{"clutch", "Ctrl+Shift+F8"}, {"notice", ""}}));
        } else {
          request.reply.send(vantro::KeyReply::failure(std::string(300, 'e')));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  vantro::LaunchUrl url(argv[1], argv[2], static_cast<uint16_t>(std::stoi(argv[3])));
  auto handle = vantro::start_account_link(url);
  if (!handle) {
    std::cerr << handle.error().text() << "\n";
    done = true;
    ui.join();
    return 1;
  }
  std::smatch m;
  std::string fragment(url.fragment().value());
  std::regex keys("accountPort=(\\d+)&accountToken=([0-9a-f-]+)&");
  if (!std::regex_search(fragment, m, keys)) return 1;
  std::cout << "ready " << m[1] << " " << m[2] << std::endl;

  std::thread watcher([&] {
    size_t last = 0;
    while (!done) {
      size_t now = vantro::OPEN_PAGES.load();
      if (now != last) {
        last = now;
        std::lock_guard lock(out);
        std::cout << "pages " << now << std::endl;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  done = true;
  watcher.join();
  ui.join();
  vantro::set_key_request_queue(std::nullopt);
  return 0;
}
