// Latency of an event link on loopback: from publish on the calling thread
// to the whole WebSocket frame at a client, and of a frame-page GET on a
// kept-alive connection. Prints p50 and p99 in microseconds.
//
//   link_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "../tests/net/loopback_test_client.hpp"
#include "local_link/local_link.hpp"

namespace {

struct Held {
  bool held = false;
};

std::string held_json(const Held& h) {
  return std::string("{\"held\":") + (h.held ? "true" : "false") + ",\"shortcut\":\"Ctrl+Shift+F13\"}";
}

void report(const char* what, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  std::printf("%-28s n=%zu  p50=%7.1f us  p99=%7.1f us  max=%7.1f us\n", what, micros.size(), at(0.50), at(0.99),
              micros.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  vantro::LaunchUrl url("https", "app.example.test", std::nullopt);
  auto handle = vantro::start_local_link<Held>(url, "clutch", "Ctrl+Shift+F13", Held{}, held_json);
  if (!handle) return 1;
  std::string fragment(url.fragment().value());
  std::smatch m;
  if (!std::regex_search(fragment, m, std::regex("clutchPort=(\\d+)&clutchToken=([0-9a-f-]+)&"))) return 1;
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));
  const std::string base = "/clutch/" + std::string(m[2]);
  using clock = std::chrono::steady_clock;
  auto micros_since = [](clock::time_point start) {
    return std::chrono::duration<double, std::micro>(clock::now() - start).count();
  };

  vantro::test::TestClient socket;
  if (!socket.connect(port)) return 1;
  auto answer = socket.upgrade(base, {"Origin: https://app.example.test"});
  if (!answer || answer->status != 101) return 1;
  std::vector<double> publish_to_frame;
  for (int i = 0; i < rounds; ++i) {
    auto start = clock::now();
    handle->publish(Held{i % 2 == 0});
    auto frame = socket.read_frame();
    if (!frame) return 1;
    publish_to_frame.push_back(micros_since(start));
  }

  vantro::test::TestClient page;
  if (!page.connect(port)) return 1;
  const std::string get = "GET " + base + "/frame HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<double> frame_get;
  for (int i = 0; i < rounds; ++i) {
    auto start = clock::now();
    auto reply = page.request(get);
    if (!reply || reply->status != 200) return 1;
    frame_get.push_back(micros_since(start));
  }

  report("publish -> frame received", publish_to_frame);
  report("GET frame page (keep-alive)", frame_get);
  return 0;
}
