#include "net/loopback_server.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::TestClient;
using namespace std::chrono_literals;

HttpRequest request_with_origins(std::vector<std::string> origins) {
  HttpRequest request(http::verb::get, "/", 11);
  for (auto& origin : origins) request.insert(http::field::origin, origin);
  return request;
}

TEST(OriginMatches, FirstHeaderByteForByte) {
  const std::string expected = "https://app.example.test:8443";
  struct Case {
    std::vector<std::string> origins;
    bool matches;
  };
  const Case cases[] = {
      {{"https://app.example.test:8443"}, true},
      {{"https://APP.example.test:8443"}, false},
      {{"https://app.example.test:8443/"}, false},
      {{"https://app.example.test:8444"}, false},
      {{"https://app.example.test"}, false},
      {{"null"}, false},
      {{}, false},
      {{""}, false},
      {{"https://app.example.test:8443\x80"}, false},
      {{"https://other.test", "https://app.example.test:8443"}, false},
      {{"https://app.example.test:8443", "https://other.test"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_matches(request_with_origins(c.origins), expected), c.matches)
        << (c.origins.empty() ? "<none>" : c.origins[0]);
  }
  // A tab is an allowed byte; other control bytes are not.
  EXPECT_TRUE(origin_matches(request_with_origins({"a\tb"}), "a\tb"));
}

// A server of the kit on its own thread, stopped by dropping `stop`.
struct TestServer {
  std::optional<LinkHandle<int>> stop;
  uint16_t port = 0;

  explicit TestServer(Router router) {
    auto listener = open_loopback_listener();
    EXPECT_TRUE(listener.ok());
    port = listener->port();
    auto [handle, signal] = make_event_slot(0);
    stop.emplace(std::move(handle));
    spawn_server(ServerSetup{
        .listener = std::move(listener).value(),
        .router = std::move(router),
        .shutdown_signal = [signal = std::move(signal)]() mutable -> asio::awaitable<void> {
          while (co_await signal.changed() == SlotChange::changed) {
          }
        },
        .hard_limit = std::nullopt,
    });
  }
};

HttpResponse text(std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.body() = std::move(body);
  return response;
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST(LoopbackServer, RoutesMethodsAndBodyLimits) {
  Router router;
  router.add(Route{.path = "/small",
                   .method = http::verb::post,
                   .handler = sync_handler([](const HttpRequest& r) { return reply(text("got " + r.body())); }),
                   .body_limit = 16});
  router.add(Route{.path = "/big",
                   .method = http::verb::post,
                   .handler = sync_handler([](const HttpRequest& r) { return reply(text(std::to_string(r.body().size()))); }),
                   .body_limit = 1 << 20});
  router.add(Route{.path = "/page", .handler = sync_handler([](const HttpRequest&) { return reply(text("page")); })});
  TestServer server(std::move(router));

  TestClient client;
  ASSERT_TRUE(client.connect(server.port));
  auto answer = client.request(post("/small", std::string(16, 'a')));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "got " + std::string(16, 'a'));
  answer = client.request(post("/big", std::string(100000, 'b')));  // same connection
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "100000");
  answer = client.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "page");
  answer = client.request("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("content-length"), "4");
  answer = client.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");  // no stray body after the HEAD
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "page");

  TestClient over;
  ASSERT_TRUE(over.connect(server.port));
  answer = over.request(post("/small", std::string(17, 'a')));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);

  const std::pair<std::string, int> cases[] = {
      {"GET /small HTTP/1.1", 405}, {"DELETE /page HTTP/1.1", 405}, {"GET /nothing HTTP/1.1", 404},
      {"GET /page/ HTTP/1.1", 404}, {"GET /PAGE HTTP/1.1", 404},   {"GET /page?q=1 HTTP/1.1", 200},
  };
  for (const auto& [line, status] : cases) {
    TestClient one;
    ASSERT_TRUE(one.connect(server.port));
    auto a = one.request(line + "\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(a) << line;
    EXPECT_EQ(a->status, status) << line;
    if (status != 200) {
      EXPECT_EQ(a->body, "") << line;
    }
    if (status == 405) {
      EXPECT_TRUE(a->header("allow")) << line;
    }
  }
}

// Blocking work runs on the pool while the loop serves other requests; a
// shutdown lets the request in progress finish and refuses new connections.
TEST(LoopbackServer, BlockingWorkAndGracefulShutdown) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> started{false};
  Router router;
  router.add(Route{.path = "/slow",
                   .handler = [released, &started](const HttpRequest&) -> asio::awaitable<Reply> {
                     auto work = [released, &started] {
                       started = true;
                       released.wait();
                       return std::string("slow done");
                     };
                     auto result = co_await run_blocking(std::move(work));
                     co_return reply(text(result.value_or("failed")));
                   }});
  router.add(Route{.path = "/fast", .handler = sync_handler([](const HttpRequest&) { return reply(text("fast")); })});
  TestServer server(std::move(router));

  TestClient slow;
  ASSERT_TRUE(slow.connect(server.port));
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!started) std::this_thread::sleep_for(1ms);

  TestClient idle;
  ASSERT_TRUE(idle.connect(server.port));
  auto fast = idle.request("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "fast");

  server.stop.reset();
  // The idle keep-alive connection closes at once; new ones are refused.
  EXPECT_EQ(idle.fill(2000ms), TestClient::Read::eof);
  std::this_thread::sleep_for(50ms);
  TestClient late;
  EXPECT_FALSE(late.connect(server.port));

  release->set_value();
  auto answer = slow.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "slow done");
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_EQ(slow.fill(2000ms), TestClient::Read::eof);
}

// A shutdown that comes while a keep-alive answer is still being written
// closes the connection once the answer is out; it does not wait for a next
// request that may never come.
TEST(LoopbackServer, ShutdownDuringAnAnswerClosesTheConnectionAfterIt) {
  constexpr size_t BIG = 8 << 20;  // more than the socket buffers hold
  Router router;
  router.add(Route{.path = "/big",
                   .handler = sync_handler([](const HttpRequest&) { return reply(text(std::string(BIG, 'z'))); })});
  TestServer server(std::move(router));
  TestClient client;
  ASSERT_TRUE(client.connect(server.port, 4096));
  client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the answer is stuck in the write
  server.stop.reset();
  std::this_thread::sleep_for(100ms);
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), BIG);
  EXPECT_EQ(client.fill(2000ms), TestClient::Read::eof);
  TestClient late;
  EXPECT_FALSE(late.connect(server.port));
}

// A two-way socket route: echoes every message back.
Router echo_router(WsLimits limits) {
  Router router;
  router.add(Route{
      .path = "/ws",
      .handler = sync_handler([limits](const HttpRequest&) {
        return accept_upgrade(limits, [](std::shared_ptr<WsConnection> socket) -> asio::awaitable<void> {
          while (auto message = co_await socket->read_message()) {
            if (!co_await socket->send_text(*message, 250ms)) break;
          }
        });
      }),
      .websocket = true,
  });
  return router;
}

TEST(LoopbackServer, WebSocketLimitsEndTheConnectionWithoutClose) {
  TestServer server(echo_router(WsLimits{160, 160}));
  auto open = [&] {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->connect(server.port));
    auto answer = client->upgrade("/ws", {});
    EXPECT_TRUE(answer && answer->status == 101);
    EXPECT_EQ(answer->header("server"), "VantroChat");
    return client;
  };
  auto client = open();
  client->send(TestClient::frame(1, std::string(160, 'm')));
  auto frame = client->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::string(160, 'm'));
  // A message in two frames within the limit is one message.
  client->send(TestClient::frame(1, "ab", false) + TestClient::frame(0, "cd"));
  frame = client->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "abcd");

  const std::pair<const char*, std::string> ends[] = {
      {"161-byte message", TestClient::frame(1, std::string(161, 'm'))},
      {"two frames over the limit", TestClient::frame(1, std::string(100, 'a'), false) +
                                        TestClient::frame(0, std::string(61, 'b'))},
      {"close", TestClient::frame(8, "")},
  };
  for (const auto& [what, bytes] : ends) {
    auto c = open();
    c->send(bytes);
    EXPECT_TRUE(c->ends_without_close()) << what;
  }
}

TEST(LoopbackServer, DroppingTheStopHandleDropsWebSockets) {
  TestServer server(echo_router(WsLimits{64, 64}));
  TestClient a, b;
  ASSERT_TRUE(a.connect(server.port));
  ASSERT_TRUE(b.connect(server.port));
  ASSERT_EQ(a.upgrade("/ws", {})->status, 101);
  ASSERT_EQ(b.upgrade("/ws", {})->status, 101);
  server.stop.reset();
  EXPECT_TRUE(a.ends_without_close());
  EXPECT_TRUE(b.ends_without_close());
}

// The outer time limit drops the runtime even when no shutdown came.
TEST(LoopbackServer, HardLimitAbandonsServing) {
  auto listener = open_loopback_listener();
  ASSERT_TRUE(listener.ok());
  const uint16_t port = listener->port();
  ASSERT_TRUE(try_spawn_server(ServerSetup{
                                   .listener = std::move(listener).value(),
                                   .router = echo_router(WsLimits{64, 64}),
                                   .shutdown_signal = {},
                                   .hard_limit = 300ms,
                                   .thread_name = "test-server",
                               })
                  .ok());
  TestClient socket;
  ASSERT_TRUE(socket.connect(port));
  ASSERT_EQ(socket.upgrade("/ws", {})->status, 101);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket.ends_without_close(3000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  TestClient late;
  EXPECT_FALSE(late.connect(port));
}

TEST(LoopbackListener, BindsLoopbackWithAPort) {
  auto first = open_loopback_listener();
  auto second = open_loopback_listener();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->port(), 0);
  EXPECT_NE(first->port(), second->port());
  TestClient client;
  EXPECT_TRUE(client.connect(first->port()));  // the backlog takes it before any accept
}

}  // namespace
}  // namespace vantro
