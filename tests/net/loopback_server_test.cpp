#include "net/loopback_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::TestClient;
using test::TestServer;
using namespace std::chrono_literals;

// Uses insert, which adds a further field of the same name where set would replace it, so two
// origins become two Origin headers in the given order. An empty list gives a request without the
// header.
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
  // The last two rows hold the same two headers in opposite order, and only the one with the
  // expected value first matches. An empty value and a missing header are separate rows, and both
  // must fail.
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

// Sets no Content-Length here, yet the HEAD check below expects 4 for "page", so the length has to
// be filled in after this helper.
HttpResponse text(std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.body() = std::move(body);
  return response;
}

// Content-Length is taken from the body, so the request is well formed whatever its size. No
// Connection header is sent, and HTTP/1.1 then keeps the connection open for a next request.
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Each route carries its own body limit, and the first client uses one connection throughout, so
// an answer that left bytes behind or closed the connection would break the request after it.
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
  // 16 bytes is exactly the limit of /small and must pass; 17 bytes are sent further down and must
  // not.
  auto answer = client.request(post("/small", std::string(16, 'a')));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "got " + std::string(16, 'a'));
  // 100000 bytes are far over the limit of /small but under the 1048576 of /big, which shows that
  // the limit is chosen anew for each request and not once per connection.
  answer = client.request(post("/big", std::string(100000, 'b')));  // same connection
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "100000");
  answer = client.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "page");
  // The route was added without a method and answers both GET and HEAD. The `true` tells the
  // client to expect no body; without it the client would wait for the 4 bytes that Content-Length
  // announces.
  answer = client.request("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("content-length"), "4");
  answer = client.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");  // no stray body after the HEAD
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "page");

  // The refusal gets a connection of its own, so the kept-alive one above plays no part in it.
  TestClient over;
  ASSERT_TRUE(over.connect(server.port));
  answer = over.request(post("/small", std::string(17, 'a')));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);

  // A known path with the wrong method gives 405, an unknown path 404. Paths compare exactly, so a
  // trailing slash or another letter case is a different path, while the query is left out of the
  // comparison.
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
    // The 405 answer has to carry an Allow header; just its presence is checked, not the methods
    // in it.
    if (status == 405) {
      EXPECT_TRUE(a->header("allow")) << line;
    }
  }
}

// Blocking work runs on the pool while the loop serves other requests; a
// shutdown lets the request in progress finish and refuses new connections.
TEST(LoopbackServer, BlockingWorkAndGracefulShutdown) {
  // The promise is the gate that holds the slow request open. Its shared_future is copied into the
  // handler and again into the work, since each copy can wait for the same value.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // Set in the blocking work and polled by the test thread, hence atomic. It tells the test that
  // the work has really begun, not merely that the request was sent.
  std::atomic<bool> started{false};
  Router router;
  router.add(Route{.path = "/slow",
                   .handler = [released, &started](const HttpRequest&) -> asio::awaitable<Reply> {
                     // The work waits without a time limit until the test sets the promise. Run
                     // directly in the handler, that wait would block the loop and /fast could not
                     // be answered.
                     auto work = [released, &started] {
                       started = true;
                       released.wait();
                       return std::string("slow done");
                     };
                     // The coroutine is suspended here while the work runs. A missing result
                     // becomes the text "failed", which the body check at the end would catch.
                     auto result = co_await run_blocking(std::move(work));
                     co_return reply(text(result.value_or("failed")));
                   }});
  router.add(Route{.path = "/fast", .handler = sync_handler([](const HttpRequest&) { return reply(text("fast")); })});
  TestServer server(std::move(router));

  TestClient slow;
  ASSERT_TRUE(slow.connect(server.port));
  // Sends without reading, because no answer can come before the promise is set further down.
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!started) std::this_thread::sleep_for(1ms);

  TestClient idle;
  ASSERT_TRUE(idle.connect(server.port));
  // This answer arrives while the slow work is known to be waiting, so it proves that the loop is
  // free. It also leaves `idle` as a kept-alive connection with no request under way.
  auto fast = idle.request("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "fast");

  // Dropping the handle closes the slot that the server's shutdown signal watches. The slow
  // request is still held at this point, so the shutdown meets it in progress.
  server.stop.reset();
  // The idle keep-alive connection closes at once; new ones are refused.
  EXPECT_EQ(idle.fill(2000ms), TestClient::Read::eof);
  // Gives the server thread a moment to stop listening before the connection attempt that must
  // fail.
  std::this_thread::sleep_for(50ms);
  TestClient late;
  EXPECT_FALSE(late.connect(server.port));

  // From here on the slow work can finish. Its answer must still go out, marked `close` and
  // followed by the end of the stream, because the server takes no further request on that
  // connection.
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
  // 8 << 20 is 8388608 bytes. With a client that does not read, the write cannot complete, which
  // keeps the answer in progress for as long as the test needs.
  constexpr size_t BIG = 8 << 20;  // more than the socket buffers hold
  Router router;
  router.add(Route{.path = "/big",
                   .handler = sync_handler([](const HttpRequest&) { return reply(text(std::string(BIG, 'z'))); })});
  TestServer server(std::move(router));
  TestClient client;
  // The small receive buffer makes the server's write stall early.
  ASSERT_TRUE(client.connect(server.port, 4096));
  client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the answer is stuck in the write
  server.stop.reset();
  // Lets the shutdown reach the connection while its write is still stuck. Reading any earlier
  // could let the answer finish first, and the test would then cover an idle connection instead.
  std::this_thread::sleep_for(100ms);
  auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  // The full size shows that the shutdown did not cut the answer short.
  EXPECT_EQ(answer->body.size(), BIG);
  EXPECT_EQ(client.fill(2000ms), TestClient::Read::eof);
  TestClient late;
  EXPECT_FALSE(late.connect(server.port));
}

// At a shutdown, a connection that waits for its next request closes, but
// one whose request has begun to arrive gets its answer (and then the end),
// on a fresh connection and on a kept-alive one alike.
TEST(LoopbackServer, ShutdownAnswersARequestThatHasBegunToArrive) {
  Router router;
  router.add(Route{.path = "/fast", .handler = sync_handler([](const HttpRequest&) { return reply(text("fast")); })});
  TestServer server(std::move(router));

  // Three states at the moment of shutdown: `idle` has had an answer and sent nothing since,
  // `fresh` has begun its first request, and `kept` has had an answer and begun a second request.
  TestClient idle, fresh, kept;
  ASSERT_TRUE(idle.connect(server.port));
  ASSERT_TRUE(fresh.connect(server.port));
  ASSERT_TRUE(kept.connect(server.port));
  ASSERT_TRUE(idle.request("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(kept.request("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A whole line is taken by the parser at once; a part of one waits in
  // the buffer.
  fresh.send("GET /fast HTTP/1.1\r\n");
  // Not even a full request line: "GET /fa" is completed below by "st HTTP/1.1" into "GET /fast
  // HTTP/1.1".
  kept.send("GET /fa");
  std::this_thread::sleep_for(100ms);

  server.stop.reset();
  // The end of `idle` also serves as the sign that the shutdown has taken effect before the other
  // two send the rest of their requests.
  EXPECT_EQ(idle.fill(2000ms), TestClient::Read::eof);
  std::this_thread::sleep_for(100ms);
  for (TestClient* client : {&fresh, &kept}) {
    // Each client sends just what its request still lacks, so the server must have kept the bytes
    // that came before the shutdown.
    client->send(client == &fresh ? "Host: x\r\n\r\n" : "st HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answer = client->read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "fast");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_EQ(client->fill(2000ms), TestClient::Read::eof);
  }
}

// A two-way socket route: echoes every message back.
Router echo_router(WsLimits limits) {
  // The session coroutine ends when read_message yields nothing or when a send does not succeed
  // within 250 ms. The limits are copied into the handler, so the caller's object need not outlive
  // the router.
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
  // Opens an upgraded connection for each use. The client is handed out by pointer because it owns
  // an io_context, which can be neither copied nor moved.
  auto open = [&] {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->connect(server.port));
    auto answer = client->upgrade("/ws", {});
    EXPECT_TRUE(answer && answer->status == 101);
    EXPECT_EQ(answer->header("server"), "VantroChat");
    return client;
  };
  auto client = open();
  // 160 bytes is exactly the limit, and the echo must bring the message back unchanged.
  client->send(TestClient::frame(1, std::string(160, 'm')));
  auto frame = client->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::string(160, 'm'));
  // A message in two frames within the limit is one message.
  client->send(TestClient::frame(1, "ab", false) + TestClient::frame(0, "cd"));
  frame = client->read_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "abcd");

  // 161 bytes is one over the limit. The split message has frames of 100 and 61 bytes, each within
  // the limit alone, so it is their sum of 161 that must be refused. The last row is the client's
  // own Close frame (opcode 8), which gets no Close in return.
  const std::pair<const char*, std::string> ends[] = {
      {"161-byte message", TestClient::frame(1, std::string(161, 'm'))},
      {"two frames over the limit", TestClient::frame(1, std::string(100, 'a'), false) +
                                        TestClient::frame(0, std::string(61, 'b'))},
      {"close", TestClient::frame(8, "")},
  };
  for (const auto& [what, bytes] : ends) {
    // A new connection for each row, since every row is expected to end the one it uses.
    auto c = open();
    c->send(bytes);
    EXPECT_TRUE(c->ends_without_close()) << what;
  }
}

// Unlike a plain request in progress, an open WebSocket does not hold up the shutdown: both
// connections end without a Close frame. Two are opened to show that the drop reaches more than
// one.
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
  // The port has to be read before the listener is moved into the setup.
  const uint16_t port = listener->port();
  // Starts the server directly because TestServer sets no hard limit. The empty shutdown signal
  // leaves the 300 ms limit as the one thing in this test that ends the serving.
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
  // The clock starts after the connect and the upgrade, when part of the 300 ms has already gone
  // by. The lower bound is therefore 200 ms, which still rules out a connection that ended at
  // once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket.ends_without_close(3000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  TestClient late;
  EXPECT_FALSE(late.connect(port));
}

// ---- The reading order of a request ----

std::optional<int> read_small(const JsonDocument& document, std::string& why) {
  // Looks at repeated names in the outermost object alone: {"a":1,"a":2} is refused, while
  // {"a":{"b":1,"b":2}} passes and counts as one member. The text in `why` goes with the empty
  // result.
  if (!document.is_object || has_repeated_name(document.members)) {
    why = "an object without repeated names";
    return std::nullopt;
  }
  return static_cast<int>(document.members.size());
}

Router reading_router() {
  Router router;
  router.add(Route{
      .path = "/json",
      .method = http::verb::post,
      .handler = sync_handler([](const HttpRequest& r) {
        auto read = read_json_body<int>(r, read_small);
        if (auto* refused = std::get_if<HttpResponse>(&read)) return reply(std::move(*refused));
        if (!origin_matches(r, "http://ok")) return reply(empty_response(http::status::forbidden));
        return reply(text("members " + std::to_string(std::get<int>(read))));
      }),
      .body_limit = 1024,
      .check_header = require_json_content_type,
  });
  router.add(Route{
      .path = "/upload",
      .method = http::verb::post,
      .handler = sync_handler([](const HttpRequest& r) { return reply(text(std::to_string(r.body().size()))); }),
      .body_limit = 128u << 20,
      .check_header = [](const HttpRequest& h) -> std::optional<HttpResponse> {
        if (!request_query(h.target())) return rejection(http::status::bad_request, "a query is needed");
        return std::nullopt;
      },
  });
  router.add(Route{
      .path = "/op/",
      .method = http::verb::post,
      .handler = {},
      .parameter_handler = [](const HttpRequest&, std::string op) -> asio::awaitable<Reply> {
        co_return reply(text("op " + op));
      },
  });
  router.add(Route{.path = "/page", .handler = sync_handler([](const HttpRequest&) { return reply(text("page")); })});
  return router;
}

// Adds no Content-Length of its own. Each case states its framing, so it can announce a length
// that it does not send, or use chunks.
std::string request_text(const std::string& line, const std::vector<std::string>& headers, const std::string& body) {
  std::string text = line + "\r\nHost: x\r\n";
  for (auto& h : headers) text += h + "\r\n";
  return text + "\r\n" + body;
}

// Opens a new connection for each request, so a refusal that closes the connection cannot disturb
// the next case. Empty when the connect fails or no full answer comes.
std::optional<test::HttpAnswer> ask(uint16_t port, const std::string& text) {
  TestClient client;
  if (!client.connect(port)) return std::nullopt;
  return client.request(text);
}

TEST(LoopbackServer, ReadsHeaderChecksThenLengthThenBody) {
  TestServer server(reading_router());
  const std::string json = "Content-Type: application/json";
  auto length = [](size_t n) { return "Content-Length: " + std::to_string(n); };
  const std::string body1024 = "{\"a\":\"" + std::string(1024 - 8, 'x') + "\"}";
  ASSERT_EQ(body1024.size(), 1024u);
  const struct {
    std::string text;
    int status;
    std::string body;
  } cases[] = {
      // the header check comes before the length and the Origin
      {request_text("POST /json HTTP/1.1", {"Content-Type: text/plain", "Origin: http://bad", length(5000)},
                    std::string(5000, 'x')),
       415, ""},
      {request_text("POST /json HTTP/1.1", {length(7), "Origin: http://ok"}, "{\"a\":1}"), 415, ""},
      {request_text("POST /json HTTP/1.1", {"Content-Type: application/vnd.x+json; charset=utf-8", length(7),
                                            "Origin: http://ok"},
                    "{\"a\":1}"),
       200, "members 1"},
      {request_text("POST /json HTTP/1.1", {"Content-Type: Application/JSON;x=1", length(2), "Origin: http://ok"},
                    "{}"),
       200, "members 0"},
      {request_text("POST /json HTTP/1.1", {"Content-Type: application/jsonx", length(2)}, "{}"), 415, ""},
      // the length before the body, the body before the Origin
      {request_text("POST /json HTTP/1.1", {json, length(1025)}, std::string(1025, ' ')), 413, ""},
      {request_text("POST /json HTTP/1.1", {json, "Transfer-Encoding: chunked"},
                    "401\r\n" + std::string(1025, ' ') + "\r\n0\r\n\r\n"),
       413, ""},
      {request_text("POST /json HTTP/1.1", {json, length(1024), "Origin: http://ok"}, body1024), 200, "members 1"},
      {request_text("POST /json HTTP/1.1", {json, length(1024), "Origin: http://bad"}, body1024), 403, ""},
      {request_text("POST /json HTTP/1.1", {json, length(9), "Origin: http://bad"}, "{\"a\":1} x"), 400, ""},
      {request_text("POST /json HTTP/1.1", {json, length(0), "Origin: http://ok"}, ""), 400, ""},
      {request_text("POST /json HTTP/1.1", {json, length(13), "Origin: http://bad"}, "{\"a\":1,\"a\":2}"), 422, ""},
      {request_text("POST /json HTTP/1.1", {json, length(19), "Origin: http://ok"}, "{\"a\":{\"b\":1,\"b\":2}}"),
       200, "members 1"},
      {request_text("POST /json HTTP/1.1", {json, "Transfer-Encoding: chunked"}, "zz\r\n{}\r\n0\r\n\r\n"), 400, ""},
      // a path parameter is one segment, percent-decoded, UTF-8
      {request_text("POST /op/search HTTP/1.1", {length(0)}, ""), 200, "op search"},
      {request_text("POST /op/%C3%9Cber%2F%zz HTTP/1.1", {length(0)}, ""), 200, "op \xC3\x9C" "ber/%zz"},
      {request_text("POST /op/%FF HTTP/1.1", {length(0)}, ""), 400, ""},
      {request_text("POST /op/ HTTP/1.1", {length(0)}, ""), 404, ""},
      {request_text("POST /op HTTP/1.1", {length(0)}, ""), 404, ""},
      {request_text("POST /op/a/b HTTP/1.1", {length(0)}, ""), 404, ""},
      {request_text("GET /op/a HTTP/1.1", {}, ""), 405, ""},
      // a GET route reads no body and never refuses one as too long
      {request_text("GET /page HTTP/1.1", {length(5000)}, std::string(5000, 'x')), 200, "page"},
  };
  for (const auto& c : cases) {
    auto answer = ask(server.port, c.text);
    ASSERT_TRUE(answer) << c.text.substr(0, 120);
    EXPECT_EQ(answer->status, c.status) << c.text.substr(0, 120);
    if (c.status == 200 || c.status == 403 || c.status == 413 || c.status == 404) {
      EXPECT_EQ(answer->body, c.body) << c.text.substr(0, 120);
    }
  }
}

TEST(LoopbackServer, EarlyAnswersComeBeforeTheBodyAndSurviveIt) {
  TestServer server(reading_router());
  {
    // Refused on its header: the answer comes while the body is still unsent.
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    // Announces 100 bytes and sends none. A server that waited for the body before the header
    // check would leave this read to time out.
    auto answer = client.request(request_text("POST /upload HTTP/1.1", {"Content-Length: 100"}, ""));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
  }
  {
    // A client that sends its whole (large) body before reading still reads
    // the answer: the server drains instead of resetting.
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    // 4000000 bytes against a limit of 1024, all written before the first read. Closing a TCP
    // socket with unread input can send a reset, and a reset can destroy an answer the client has
    // not read yet.
    client.send(request_text("POST /json HTTP/1.1", {"Content-Type: application/json", "Content-Length: 4000000"},
                             std::string(4000000, ' ')));
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    // After the answer the stream must end, so the rest of the body is not taken for a next
    // request.
    EXPECT_EQ(client.fill(), TestClient::Read::eof);
  }
  {
    // 2 MiB on the large route is read whole.
    auto answer = ask(server.port, request_text("POST /upload?x HTTP/1.1", {"Content-Length: 2097152"},
                                                std::string(2097152, 'z')));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "2097152");
  }
}

TEST(LoopbackServer, RefusedHeaderGets400WithAnEmptyBody) {
  TestServer server(reading_router());
  // Two control bytes, one at each end of the ASCII range. /page itself would answer 200 whatever
  // the Origin, so the 400 has to come from reading the header.
  for (std::string origin : {std::string("https://a.test\x01"), std::string("https://a.test\x7F")}) {
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    auto answer = client.request("GET /page HTTP/1.1\r\nHost: x\r\nOrigin: " + origin + "\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(client.fill(), TestClient::Read::eof);
  }
}

// ---- Framing ----

// Reads what comes until the server closes: the answers, in order; none
// when the connection is still open after 1 s of silence.
std::optional<std::vector<test::HttpAnswer>> answers_until_closed(TestClient& client) {
  std::vector<test::HttpAnswer> answers;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.read_answer();
    if (!answer) {
      if (std::chrono::steady_clock::now() - start > 1000ms) return std::nullopt;  // the read timed out
      return answers;
    }
    answers.push_back(std::move(*answer));
  }
}

// A body that is itself a whole request: when the server took it for the
// next request of the connection, its answer would show.
const std::string SMUGGLED = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(LoopbackServer, TransferEncodingOtherThanChunkedIs400AndCloses) {
  TestServer server(reading_router());
  const std::vector<std::vector<std::string>> refused = {
      {"Transfer-Encoding: xchunked"},
      {"Transfer-Encoding: identity"},
      {"Transfer-Encoding: chunked, identity"},
      {"Transfer-Encoding: gzip, chunked"},
      {"Transfer-Encoding: identity", "Transfer-Encoding: chunked"},
      {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"},
      {"Transfer-Encoding:"},
  };
  for (const auto& encoding : refused) {
    for (const std::string line : {"POST /json HTTP/1.1", "POST /nothing HTTP/1.1", "GET /page HTTP/1.1"}) {
      std::vector<std::string> headers = {"Content-Type: application/json", "Origin: http://ok"};
      headers.insert(headers.end(), encoding.begin(), encoding.end());
      TestClient client;
      ASSERT_TRUE(client.connect(server.port));
      client.send(request_text(line, headers, SMUGGLED));
      auto answers = answers_until_closed(client);
      ASSERT_TRUE(answers) << line << " " << encoding.back() << ": still open";
      ASSERT_EQ(answers->size(), 1u) << line << " " << encoding.back();
      EXPECT_EQ((*answers)[0].status, 400) << line << " " << encoding.back();
      EXPECT_EQ((*answers)[0].header("connection"), "close") << line << " " << encoding.back();
    }
  }
  // Exactly chunked is read as chunked, on a connection that stays open.
  TestClient client;
  ASSERT_TRUE(client.connect(server.port));
  auto answer = client.request(request_text("POST /json HTTP/1.1",
                                            {"Content-Type: application/json", "Origin: http://ok",
                                             "Transfer-Encoding: chunked"},
                                            "7\r\n{\"a\":1}\r\n0\r\n\r\n"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "members 1");
  answer = client.request(SMUGGLED);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "page");
}

// After a 400 the connection ends and nothing after it is read as a
// request; 403, 404, 413 on a read body, 415 and 422 keep it.
TEST(LoopbackServer, A400EndsTheConnectionOtherRefusalsKeepIt) {
  TestServer server(reading_router());
  const std::string json = "Content-Type: application/json";
  auto length = [](size_t n) { return "Content-Length: " + std::to_string(n); };
  const struct {
    std::string text;
    int status;
    bool kept;
  } cases[] = {
      {request_text("POST /json HTTP/1.1", {json, length(9), "Origin: http://ok"}, "{\"a\":1} x"), 400, false},
      {request_text("POST /json HTTP/1.1", {json, length(0), "Origin: http://ok"}, ""), 400, false},
      {request_text("POST /op/%FF HTTP/1.1", {length(0)}, ""), 400, false},
      {request_text("POST /json HTTP/1.1", {json, length(7), "Origin: http://bad"}, "{\"a\":1}"), 403, true},
      {request_text("POST /json HTTP/1.1", {json, length(13), "Origin: http://ok"}, "{\"a\":1,\"a\":2}"), 422, true},
      {request_text("POST /json HTTP/1.1", {"Content-Type: text/plain", length(0)}, ""), 415, true},
      {request_text("GET /nothing HTTP/1.1", {}, ""), 404, true},
      {request_text("DELETE /page HTTP/1.1", {}, ""), 405, true},
  };
  for (const auto& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send(c.text + SMUGGLED);
    auto first = client.read_answer();
    ASSERT_TRUE(first) << c.text;
    EXPECT_EQ(first->status, c.status) << c.text;
    if (c.kept) {
      auto second = client.read_answer();
      ASSERT_TRUE(second) << c.text;
      EXPECT_EQ(second->body, "page") << c.text;
    } else {
      auto rest = answers_until_closed(client);
      ASSERT_TRUE(rest) << c.text << ": still open";
      EXPECT_TRUE(rest->empty()) << c.text;
      EXPECT_EQ(first->header("connection"), "close") << c.text;
    }
  }
}

// Frames that the WebSocket layer refuses, or that go over the limits on
// their header, for a route with limits of 160 bytes; and frames it takes.
const std::string MASK = "\x12\x34\x56\x78";

std::string long_header(int first_byte, uint64_t length) {
  std::string out;
  out += static_cast<char>(first_byte);
  out += static_cast<char>(0x80 | 127);
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  return out + MASK;
}

// A frame of `opcode` with its first byte's flag bits set as given.
std::string frame_with_bits(int bits, int opcode, const std::string& payload) {
  std::string out = TestClient::frame(opcode, payload, false);
  out[0] = static_cast<char>(bits | opcode);
  return out;
}

const std::pair<const char*, std::string> REFUSED_AT_160[] = {
    {"161 declared", std::string("\x81\xFE\x00\xA1", 4) + MASK},
    {"1000 declared", std::string("\x81\xFE\x03\xE8", 4) + MASK},
    {"2^63-1 declared", long_header(0x81, (uint64_t{1} << 63) - 1)},
    {"2^64-1 declared", long_header(0x82, ~uint64_t{0})},
    {"a continuation header past the message limit",
     TestClient::frame(1, std::string(100, 'a'), false) + std::string("\x80\xBD", 2) + MASK},  // 61 more
    {"fragments adding up past the message limit",
     TestClient::frame(1, std::string(100, 'a'), false) + TestClient::frame(0, std::string(61, 'b'))},
    {"fragments past the limit with a ping between",
     TestClient::frame(2, std::string(100, 'a'), false) + TestClient::frame(9, std::string(100, 'p')) +
         TestClient::frame(0, std::string(30, 'b'), false) + TestClient::frame(0, std::string(31, 'c'))},
    {"a ping without FIN", TestClient::frame(9, "", false)},
    {"a close without FIN", TestClient::frame(8, "", false)},
    {"a ping over 125", std::string("\x89\xFE\x00\x7E", 4) + MASK},
    {"a pong over 125", long_header(0x8A, 1 << 16)},
    {"RSV1 on a text frame", frame_with_bits(0xC0, 1, "a")},
    {"RSV2 on a binary frame", frame_with_bits(0xA0, 2, "a")},
    {"RSV3 on a continuation", TestClient::frame(1, "a", false) + frame_with_bits(0x90, 0, "b")},
    {"RSV1 on a ping", frame_with_bits(0xC0, 9, "")},
    {"reserved data opcode 3", TestClient::frame(3, "a")},
    {"reserved data opcode 7", TestClient::frame(7, "")},
    {"reserved control opcode 11", TestClient::frame(11, "")},
    {"reserved control opcode 15", TestClient::frame(15, "a")},
    {"an unmasked text frame", std::string("\x81\x01", 2) + "a"},
    {"an unmasked pong", std::string("\x8A\x00", 2)},
    {"a continuation without a start", TestClient::frame(0, "a")},
    {"a continuation after a whole message", TestClient::frame(1, "a") + TestClient::frame(0, "b")},
    {"a text frame inside a fragmented message", TestClient::frame(1, "a", false) + TestClient::frame(1, "b")},
    {"a 5-byte length in two bytes", std::string("\x81\xFE\x00\x05", 4) + MASK + "hello"},
    {"a 100-byte length in eight bytes", long_header(0x81, 100)},
};

// Frames that a route with limits of 160 bytes reads, with the messages
// they make.
struct Taken {
  const char* what;
  std::string bytes;
  std::vector<std::string> messages;
};
const Taken TAKEN_AT_160[] = {
    {"160 in one frame", TestClient::frame(1, std::string(160, 'a')), {std::string(160, 'a')}},
    {"160 in fragments with control frames between",
     TestClient::frame(1, std::string(100, 'a'), false) + TestClient::frame(9, std::string(125, 'p')) +
         TestClient::frame(0, "", false) + TestClient::frame(10, "x") + TestClient::frame(0, std::string(60, 'b')),
     {std::string(100, 'a') + std::string(60, 'b')}},
    {"messages one after another",
     TestClient::frame(1, std::string(150, 'a'), false) + TestClient::frame(0, std::string(10, 'b')) +
         TestClient::frame(2, std::string(160, 'c')),
     {std::string(150, 'a') + std::string(10, 'b'), std::string(160, 'c')}},
    {"an empty ping, pong and message", TestClient::frame(9, "") + TestClient::frame(10, "") + TestClient::frame(1, ""),
     {""}},
};

// The scan judges the same bytes alike however the reads split them.
TEST(FrameScan, RefusesWhatTheLayerRefusesWhateverTheSplit) {
  auto refused = [](const std::string& bytes, size_t piece) {
    FrameScan scan(160, 160);
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t size = std::min(piece, bytes.size() - at);
      if (!scan.take(reinterpret_cast<const unsigned char*>(bytes.data() + at), size)) return true;
    }
    return false;
  };
  for (size_t piece : {size_t{4096}, size_t{1}, size_t{3}}) {  // whole, and in small reads
    for (const auto& [what, bytes] : REFUSED_AT_160) EXPECT_TRUE(refused(bytes, piece)) << what << ", by " << piece;
    for (const Taken& taken : TAKEN_AT_160) EXPECT_FALSE(refused(taken.bytes, piece)) << taken.what << ", by " << piece;
  }
}

// What the layer takes is read: each message comes back from the echo.
TEST(LoopbackServer, FramesWithinTheLimitsAreRead) {
  TestServer server(echo_router(WsLimits{160, 160}));
  for (const Taken& taken : TAKEN_AT_160) {
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_EQ(client.upgrade("/ws", {})->status, 101);
    client.send(taken.bytes);
    std::vector<std::string> messages;
    while (messages.size() < taken.messages.size()) {
      auto frame = client.read_frame();
      ASSERT_TRUE(frame) << taken.what;
      if (frame->opcode != 10) messages.push_back(frame->payload);  // pongs aside
    }
    EXPECT_EQ(messages, taken.messages) << taken.what;
  }
}

// The instant the read of a socket ended, which closes the socket; for a
// test that opens one socket at a time.
struct ReadEnd {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::chrono::steady_clock::time_point> at;
  void mark() {
    std::lock_guard lock(mutex);
    at = std::chrono::steady_clock::now();
    changed.notify_all();
  }
  // The instant, once it has come within `limit`; then forgets it.
  std::optional<std::chrono::steady_clock::time_point> take(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return at.has_value(); });
    return std::exchange(at, std::nullopt);
  }
};

// A socket that sends one large message while it reads: with a peer that
// does not read, the send stays blocked for its whole time limit. The
// message is made once, so that no socket waits while one is made.
asio::awaitable<void> send_large(std::shared_ptr<WsConnection> socket, std::shared_ptr<const std::string> large) {
  (void)co_await socket->send_text(*large, 5s);
}

Router blocked_send_router(WsLimits limits, std::shared_ptr<ReadEnd> end) {
  auto large = std::make_shared<const std::string>(32 << 20, 'z');
  Router router;
  router.add(Route{
      .path = "/ws",
      .handler = sync_handler([limits, end, large](const HttpRequest&) {
        return accept_upgrade(limits, [end, large](std::shared_ptr<WsConnection> socket) -> asio::awaitable<void> {
          asio::co_spawn(co_await asio::this_coro::executor, send_large(socket, large), asio::detached);
          while (co_await socket->read_message()) {
          }
          end->mark();
        });
      }),
      .websocket = true,
  });
  return router;
}

// A frame header that declares more than the limits, or that the layer
// refuses, ends the socket at once: without waiting for a payload that may
// never come, and also while a send is blocked on a peer that does not read.
TEST(LoopbackServer, FrameHeaderOverTheLimitEndsTheSocketAtOnce) {
  auto end = std::make_shared<ReadEnd>();
  TestServer server(blocked_send_router(WsLimits{160, 160}, end));
  TestServer small(blocked_send_router(WsLimits{64, 64}, end));
  auto ends_at_once = [&end](uint16_t port, const char* what, const std::string& bytes) {
    TestClient client;
    ASSERT_TRUE(client.connect(port, 4096));
    auto answer = client.upgrade("/ws", {});
    ASSERT_TRUE(answer && answer->status == 101) << what;
    std::this_thread::sleep_for(50ms);  // the send fills the socket's buffers
    const auto sent = std::chrono::steady_clock::now();
    client.send(bytes);
    // The client reads nothing before the end, so the send stays blocked.
    auto ended = end->take(1000ms);
    if (!ended) {
      client.socket().close();  // fails the send, so the socket ends before the next case
      end->take(6000ms);
    }
    ASSERT_TRUE(ended) << what << ": still open after 1 s";
    EXPECT_LT(*ended - sent, 100ms) << what;
    EXPECT_TRUE(client.ends_without_close(2000ms)) << what;
  };
  for (const auto& [what, bytes] : REFUSED_AT_160) ends_at_once(server.port, what, bytes);
  // A ping over a 64-byte frame limit (but within what a ping may carry).
  ends_at_once(small.port, "a ping of 100 at 64", std::string("\x89\xE4", 2) + MASK);
}

// ---- Slow and idle connections ----

constexpr RequestLimits SHORT_LIMITS{
    .header = 300ms, .idle = 600ms, .body_window = 300ms, .body_bytes = 4096};

// How long after `start` the server closes the connection; none when it is
// still open `limit` after `start`.
std::optional<std::chrono::milliseconds> time_to_close(
    TestClient& client, std::chrono::milliseconds limit,
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
  for (;;) {
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (left <= 0ms) return std::nullopt;
    auto read = client.fill(left);
    if (read == TestClient::Read::eof)
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (read == TestClient::Read::timeout) return std::nullopt;
  }
}

TEST(LoopbackServer, IdleConnectionsCloseAfterTheIdleLimit) {
  TestServer server(reading_router(), SHORT_LIMITS);
  TestClient fresh, kept;
  ASSERT_TRUE(fresh.connect(server.port));
  ASSERT_TRUE(kept.connect(server.port));
  ASSERT_TRUE(kept.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto start = std::chrono::steady_clock::now();
  for (TestClient* client : {&fresh, &kept}) {
    auto closed = time_to_close(*client, 3000ms, start);
    ASSERT_TRUE(closed) << (client == &fresh ? "fresh" : "kept");
    EXPECT_GE(*closed, 450ms);
    EXPECT_LT(*closed, 1500ms);
  }
  // The limit counts from the end of the last answer.
  TestClient busy;
  ASSERT_TRUE(busy.connect(server.port));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(300ms);
    auto answer = busy.request("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->body, "page");
  }
}

TEST(LoopbackServer, ATricklingBodyIsCutAFlowingOneIsNot) {
  TestServer server(reading_router(), SHORT_LIMITS);
  {
    // 100 bytes every 50 ms: 600 bytes a window, each pause far within it.
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send(request_text("POST /upload?x HTTP/1.1", {"Content-Length: 1000000"}, ""));
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (std::chrono::steady_clock::now() - start < 3000ms) {
      boost::system::error_code ec;
      asio::write(client.socket(), asio::buffer(std::string(100, 't')), ec);
      if (ec) {
        cut = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!cut) cut = time_to_close(client, 100ms).has_value();
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  }
  {
    // 64 KiB every 20 ms for about 1.3 s, many windows long, is read whole.
    constexpr size_t PIECE = 64 * 1024, PIECES = 64;
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send(request_text("POST /upload?x HTTP/1.1", {"Content-Length: " + std::to_string(PIECE * PIECES)}, ""));
    for (size_t i = 0; i < PIECES; ++i) {
      client.send(std::string(PIECE, 'f'));
      std::this_thread::sleep_for(20ms);
    }
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::to_string(PIECE * PIECES));
  }
  {
    // A header that trickles is cut too, within two header limits.
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    for (int i = 0; i < 60 && !cut; ++i) {
      boost::system::error_code ec;
      asio::write(client.socket(), asio::buffer(i == 0 ? std::string("GET /page HTTP/1.1\r\n") : std::string("X-A: b\r\n")),
                  ec);
      cut = ec.failed();
      std::this_thread::sleep_for(50ms);
    }
    if (!cut) cut = time_to_close(client, 100ms).has_value();
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  }
}

TEST(LoopbackListener, BindsLoopbackWithAPort) {
  // Both listeners are open at the same time, so they cannot share a port.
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
