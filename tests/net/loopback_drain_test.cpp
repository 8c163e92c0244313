#include "net/loopback_server.hpp"

#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::TestClient;
using test::TestServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the server drains a connection whose request it did not read
// whole (its own constant: the test holds the loop across its end).
constexpr auto DRAIN = 3s;

// The end of a drain, as the peer ends it just when the drain's time runs
// out: the end of stream and the expired limit complete in the same turn of
// the server's loop. The loop is held by a handler that blocks it until
// every drain's limit has passed and every peer has closed, so on its
// return both are ready together. The connection must end cleanly, and the
// server go on answering.
TEST(LoopbackDrain, PeerClosingAsTheLimitExpiresEndsTheConnectionCleanly) {
  std::promise<void> blocking;
  std::promise<void> release;
  std::shared_future<void> go_on = release.get_future().share();
  Router router;
  router.add(Route{.path = "/small",
                   .method = http::verb::post,
                   .handler = sync_handler([](const HttpRequest&) { return reply(empty_response(http::status::ok)); }),
                   .body_limit = 16});
  router.add(Route{.path = "/refuse",
                   .method = http::verb::post,
                   .handler = sync_handler(
                       [](const HttpRequest&) { return reply(empty_response(http::status::bad_request)); })});
  router.add(Route{.path = "/page",
                   .handler = sync_handler([](const HttpRequest&) { return reply(empty_response(http::status::ok)); })});
  router.add(Route{.path = "/block", .handler = sync_handler([&blocking, go_on](const HttpRequest&) {
                     blocking.set_value();
                     go_on.wait();
                     return reply(empty_response(http::status::ok));
                   })});
  TestServer server(std::move(router));
  ASSERT_NE(server.port, 0);
  // A failed assertion returns early: the held handler is let go all the
  // same (before the server goes), so the server can stop.
  struct Release {
    std::promise<void>& release;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) release.set_value();
    }
    ~Release() { now(); }
  } release_once{release};

  // Every way into a drain: an early 413 on a declared length, a handler's
  // 400 after a read body, a header refused.
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 413},
      {"POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 400},
      {"GET /page HTTP/1.1\r\nHost: x\r\nOrigin: https://a.test\x01\r\n\r\n", 400},
  };
  std::vector<std::unique_ptr<TestClient>> peers;
  Clock::time_point first_drain{};
  Clock::time_point last_drain{};
  for (const auto& c : cases) {
    auto& peer = peers.emplace_back(std::make_unique<TestClient>());
    ASSERT_TRUE(peer->connect(server.port));
    auto answer = peer->request(c.request);
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status, c.status) << c.request;
    // The server shut its sending side: its drain and its limit have begun.
    ASSERT_EQ(peer->fill(), TestClient::Read::eof) << c.request;
    last_drain = Clock::now();
    if (first_drain == Clock::time_point{}) first_drain = last_drain;
  }

  std::this_thread::sleep_until(first_drain + DRAIN - 400ms);
  TestClient blocker;
  ASSERT_TRUE(blocker.connect(server.port));
  blocker.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(blocking.get_future().wait_for(2s), std::future_status::ready);
  ASSERT_LT(Clock::now(), first_drain + DRAIN) << "the loop was held too late to hold the drains' limits";
  for (auto& peer : peers) peer->socket().close();
  std::this_thread::sleep_until(last_drain + DRAIN + 100ms);
  release_once.now();
  auto blocked = blocker.read_answer();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 200);

  TestClient after;
  ASSERT_TRUE(after.connect(server.port));
  auto answer = after.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

}  // namespace
}  // namespace vantro
