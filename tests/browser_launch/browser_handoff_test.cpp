#include "browser_launch/browser_handoff.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace vantro {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

const std::string TARGET = "https://example.test/#join=abc&clutchPort=1&clutchToken=t";

struct Handoff {
  std::string address;
  std::string host;  // "127.0.0.1:{port}"
  uint16_t port = 0;
};

Handoff start(std::string_view target = TARGET, HandoffLimits limits = {}) {
  auto address = start_browser_handoff(target, limits);
  EXPECT_TRUE(address.ok()) << (address.ok() ? "" : address.error().text());
  Handoff handoff;
  handoff.address = *address;
  const std::string prefix = "http://";
  handoff.host = handoff.address.substr(prefix.size(), handoff.address.size() - prefix.size() - 5);
  handoff.port = static_cast<uint16_t>(std::stoi(handoff.host.substr(handoff.host.find(':') + 1)));
  return handoff;
}

// One client connection speaking raw HTTP, so tests can send repeated,
// missing or oddly cased headers.
class Client {
 public:
  explicit Client(uint16_t port) : socket_(context_) {
    boost::system::error_code error;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    connected_ = !error;
  }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
  }
  // Everything until the server closes the connection.
  std::string read_all() {
    std::string data;
    boost::system::error_code error;
    asio::read(socket_, asio::dynamic_buffer(data), error);
    return data;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  bool connected_ = false;
};

std::string request(std::string_view method, std::string_view path, std::string_view headers) {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n" + std::string(headers) +
         "Connection: close\r\n\r\n";
}

std::string valid_headers(const Handoff& h) {
  return "Host: " + h.host + "\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";
}

std::string round_trip(const Handoff& h, const std::string& text) {
  Client client(h.port);
  EXPECT_TRUE(client.connected());
  client.send(text);
  return client.read_all();
}

int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(end + 4);
}

// Whether new connections are refused, waiting up to `limit` for it.
bool refuses_connections(uint16_t port, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    Client probe(port);
    if (!probe.connected()) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(BrowserHandoff, NavigationGetsRedirectWithHeadersInOrder) {
  auto h = start();
  EXPECT_EQ(h.address, "http://" + h.host + "/open");
  EXPECT_EQ(h.host.rfind("127.0.0.1:", 0), 0u);
  auto response = round_trip(h, request("GET", "/open", valid_headers(h)));
  ASSERT_EQ(status_of(response), 303) << response;
  auto location = response.find("\r\nLocation: " + TARGET + "\r\n");
  auto cache = response.find("\r\nCache-Control: no-store\r\n");
  auto referrer = response.find("\r\nreferrer-policy: no-referrer\r\n");
  ASSERT_NE(location, std::string::npos) << response;
  ASSERT_NE(cache, std::string::npos) << response;
  ASSERT_NE(referrer, std::string::npos) << response;
  EXPECT_LT(location, cache);
  EXPECT_LT(cache, referrer);
  EXPECT_EQ(response.find("Content-Type"), std::string::npos);
  EXPECT_EQ(body_of(response), "");
  // Single use: the listener closes once the launch is taken.
  EXPECT_TRUE(refuses_connections(h.port, 2s));
}

// A browser keeps its connection alive; the one that carried the redirect
// is closed once the answer is written, not at the outer limit.
TEST(BrowserHandoff, KeptAliveConnectionClosesAfterTheRedirect) {
  auto h = start(TARGET, HandoffLimits{5s, 6s});
  Client client(h.port);
  ASSERT_TRUE(client.connected());
  client.send("GET /open HTTP/1.1\r\n" + valid_headers(h) + "\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  const auto response = client.read_all();
  EXPECT_EQ(status_of(response), 303) << response;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(BrowserHandoff, FailedChecksGet403AndLeaveTheLaunchPending) {
  auto h = start();
  const std::string fetch = "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";
  const std::string host = "Host: " + h.host + "\r\n";
  const struct {
    const char* name;
    std::string headers;
  } cases[] = {
      {"localhost host", "Host: localhost:" + std::to_string(h.port) + "\r\n" + fetch},
      {"no host", fetch},
      {"host with trailing dot", "Host: 127.0.0.1.:" + std::to_string(h.port) + "\r\n" + fetch},
      {"no site", host + "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"},
      {"no mode", host + "Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n"},
      {"no dest", host + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"},
      {"mode case", host + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: Navigate\r\nSec-Fetch-Dest: document\r\n"},
      {"site from a page", host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"},
      {"dest iframe", host + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"},
      {"site twice, first counts",
       host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"},
  };
  for (const auto& c : cases) {
    auto response = round_trip(h, request("GET", "/open", c.headers));
    EXPECT_EQ(status_of(response), 403) << c.name << "\n" << response;
    EXPECT_EQ(body_of(response), "") << c.name;
  }
  // Header names match in any case; values do not.
  auto lower = round_trip(h, request("GET", "/open",
                                   "host: " + h.host +
                                       "\r\nsec-fetch-site: none\r\nSEC-FETCH-MODE: navigate\r\nsec-fetch-dest: document\r\n"));
  EXPECT_EQ(status_of(lower), 303) << lower;
}

TEST(BrowserHandoff, MethodsAndPaths) {
  auto h = start();
  auto post = round_trip(h, request("POST", "/open", valid_headers(h) + "Content-Length: 3\r\n") + "abc");
  EXPECT_EQ(status_of(post), 405) << post;
  EXPECT_NE(post.find("\r\nAllow: GET,HEAD\r\n"), std::string::npos) << post;
  EXPECT_EQ(body_of(post), "");
  for (const char* path : {"/open/", "/", "/opens", "/Open", "/open/x"}) {
    auto response = round_trip(h, request("GET", path, valid_headers(h)));
    EXPECT_EQ(status_of(response), 404) << path << "\n" << response;
  }
  // A HEAD that passes the checks takes the launch; a query is ignored.
  auto head = round_trip(h, request("HEAD", "/open?from=cmdline", valid_headers(h)));
  EXPECT_EQ(status_of(head), 303) << head;
  EXPECT_NE(head.find("\r\nLocation: " + TARGET + "\r\n"), std::string::npos);
  EXPECT_EQ(body_of(head), "");
}

TEST(BrowserHandoff, SecondValidRequestGets410) {
  auto h = start();
  Client first(h.port), second(h.port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  const auto full = request("GET", "/open", valid_headers(h));
  // The second request has begun before the first takes the launch, so the
  // shutdown lets it finish.
  second.send(full.substr(0, 20));
  std::this_thread::sleep_for(50ms);
  first.send(full);
  auto one = first.read_all();
  second.send(full.substr(20));
  auto two = second.read_all();
  EXPECT_EQ(status_of(one), 303) << one;
  EXPECT_EQ(status_of(two), 410) << two;
  EXPECT_EQ(body_of(two), "");
}

TEST(BrowserHandoff, TimeLimits) {
  auto t0 = std::chrono::steady_clock::now();
  auto h = start(TARGET, HandoffLimits{300ms, 700ms});
  Client late(h.port), stuck(h.port);
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(stuck.connected());
  const auto full = request("GET", "/open", valid_headers(h));
  late.send(full.substr(0, 10));
  stuck.send(full.substr(0, 10));
  // No valid request within the accept limit: new connections are refused.
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(refuses_connections(h.port, 1s));
  // A request accepted before the limit still takes the pending launch.
  late.send(full.substr(10));
  auto response = late.read_all();
  EXPECT_EQ(status_of(response), 303) << response;
  // A request that never completes is dropped at the outer limit.
  auto dropped = stuck.read_all();
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(dropped, "");
  EXPECT_GE(elapsed, 650ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(BrowserHandoff, IdleServerEndsAtAcceptLimit) {
  auto h = start(TARGET, HandoffLimits{200ms, 400ms});
  Client idle(h.port);
  ASSERT_TRUE(idle.connected());
  auto t0 = std::chrono::steady_clock::now();
  // An idle connection is closed as the shutdown begins, not at the outer limit.
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 390ms);
  EXPECT_TRUE(refuses_connections(h.port, 1s));
}

TEST(BrowserHandoff, TargetBytes) {
  auto tab = start("https://example.test/#a=1\tb");
  auto response = round_trip(tab, request("GET", "/open", valid_headers(tab)));
  EXPECT_EQ(status_of(response), 303) << response;
  EXPECT_NE(response.find("\r\nLocation: https://example.test/#a=1\tb\r\n"), std::string::npos);

  auto empty = start_browser_handoff("");
  EXPECT_TRUE(empty.ok());

  for (std::string bad : {std::string("https://x/#a\rb"), std::string("https://x/#a\nb"),
                          std::string("https://x/#a\x7f"), std::string("https://x/#\xc3\xa4"),
                          std::string("https://x/#\0", 12)}) {
    auto result = start_browser_handoff(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "failed to parse header value");
  }
}

#ifndef _WIN32
// The server runs on a thread of its own name, so it can be told apart in
// a debugger or a thread list.
TEST(BrowserHandoff, ServerThreadIsNamed) {
  // Threads of earlier servers may still be ending, so look for a new one.
  auto named_threads = [] {
    std::set<std::string> named;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "browser-handoff") named.insert(task.path().filename());
    }
    return named;
  };
  const auto before = named_threads();
  auto h = start(TARGET, HandoffLimits{5s, 6s});
  auto has_new = [&] {
    for (const auto& tid : named_threads())
      if (!before.count(tid)) return true;
    return false;
  };
  auto until = std::chrono::steady_clock::now() + 2s;
  while (!has_new() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(has_new());
  // Take the launch so the server ends at once.
  EXPECT_EQ(status_of(round_trip(h, request("GET", "/open", valid_headers(h)))), 303);
}
#endif

}  // namespace
}  // namespace vantro
