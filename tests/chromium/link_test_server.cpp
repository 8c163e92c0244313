// A Clutch-style link for the Chromium tests. Usage:
//   link_test_server {parent scheme} {parent host} {parent port}
// Publishes {"n":1} at once and prints "ready {port} {token}", then
// "readers {count}" whenever the slot's reader count changes. Commands on
// standard input: "publish {n}" and "drop" (destroys the handle).

#include <atomic>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "local_link/local_link.hpp"

namespace {

struct Count {
  int n = 0;
};

std::string count_json(const Count& c) { return "{\"n\":" + std::to_string(c.n) + "}"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: link_test_server scheme host port\n";
    return 2;
  }
  vantro::LaunchUrl url(argv[1], argv[2], static_cast<uint16_t>(std::stoi(argv[3])));
  auto handle = vantro::start_local_link<Count>(url, "clutch", "Ctrl+F13", Count{}, count_json);
  if (!handle) return 1;
  handle->publish(Count{1});
  std::smatch m;
  std::string fragment(url.fragment().value());
  std::regex keys("clutchPort=(\\d+)&clutchToken=([0-9a-f-]+)&");
  if (!std::regex_search(fragment, m, keys)) return 1;

  std::mutex out;
  std::cout << "ready " << m[1] << " " << m[2] << std::endl;
  std::atomic<bool> done{false};
  std::weak_ptr<vantro::EventSlot<Count>> slot = handle->slot();
  std::thread watcher([&] {
    unsigned last = 0;
    while (!done) {
      auto s = slot.lock();
      unsigned now = s ? s->readers().load() : 0;
      s.reset();
      if (now != last) {
        std::lock_guard lock(out);
        std::cout << "readers " << now << std::endl;
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::string command;
  while (std::cin >> command) {
    if (command == "publish") {
      int n = 0;
      std::cin >> n;
      if (handle) handle->publish(Count{n});
    } else if (command == "drop") {
      handle.reset();
    } else if (command == "quit") {
      break;
    }
  }
  done = true;
  watcher.join();
  return 0;
}
