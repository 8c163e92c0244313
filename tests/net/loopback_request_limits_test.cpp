#include "net/request_reader.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::TestClient;
using test::TestServer;
using namespace std::chrono_literals;

HttpResponse text(std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.body() = std::move(body);
  return response;
}

// GET /a answers "a"; POST /size answers the length of the body it read
// (the default body limit).
Router limits_router() {
  Router router;
  router.add(Route{.path = "/a", .handler = sync_handler([](const HttpRequest&) { return reply(text("a")); })});
  auto size = sync_handler([](const HttpRequest& r) { return reply(text(std::to_string(r.body().size()))); });
  router.add(Route{.path = "/size", .method = http::verb::post, .handler = size});
  return router;
}

const std::string CHUNKED_HEAD = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string NEXT = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";

// ---- Chunk framing ----

TEST(LoopbackRequestLimits, ChunkFramingPastTheHeaderLimitIsRefusedAtOnce) {
  TestServer server(limits_router());
  const std::string long_run(1 << 20, 'a');
  const std::string over(HEADER_LIMIT + 100, 'a');
  const std::pair<const char*, std::string> cases[] = {
      {"a chunk line that does not end", "1;" + long_run},
      {"a trailer that does not end", "0\r\nX: " + long_run},
      {"a chunk line over the limit that ends", "1;" + over + "\r\nz\r\n0\r\n\r\n"},
      {"a trailer over the limit that ends", "1\r\nz\r\n0\r\nX: " + over + "\r\n\r\n"},
  };
  for (const auto& [what, framing] : cases) {
    const std::string request = CHUNKED_HEAD + framing;
    // The heap is looked at only in a build with a sanitizer.
    const std::optional<size_t> before = test::heap_bytes();
    {
      TestClient client;
      ASSERT_TRUE(client.connect(server.port)) << what;
      const auto start = std::chrono::steady_clock::now();
      client.send(request);
      auto answer = client.read_answer();
      const auto took = std::chrono::steady_clock::now() - start;
      if (before) {
        // The server's buffer for the connection, still open while it
        // drains, holds at most one read past the limit.
        const size_t after = *test::heap_bytes();
        EXPECT_LT(after, *before + 256 * 1024) << what << ": grew by " << (after - *before);
      }
      EXPECT_TRUE(answer) << what << ": no answer";
      if (answer) {
        EXPECT_EQ(answer->status, 400) << what;
        EXPECT_EQ(answer->header("connection"), "close") << what;
        EXPECT_LT(took, 1s) << what;
        EXPECT_EQ(client.fill(), TestClient::Read::eof) << what;
      }
    }
    // The server lets the connection go soon after the client's close: the
    // next case starts from the figure this one started from.
    for (auto end = std::chrono::steady_clock::now() + 1s;
         before && *test::heap_bytes() > *before + 64 * 1024 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
  }
}

TEST(LoopbackRequestLimits, ChunkExtensionsAndTrailersWithinTheLimitAreRead) {
  TestServer server(limits_router());
  const struct {
    const char* what;
    std::string body;
    std::string size;
  } cases[] = {
      {"an extension", "5;name=value\r\nhello\r\n0\r\n\r\n", "5"},
      {"extensions on every chunk", "3;a\r\nabc\r\n2;b=\"q r\";c\r\nde\r\n0;end\r\n\r\n", "5"},
      {"a long extension", "5;" + std::string(8000, 'e') + "\r\nhello\r\n0\r\n\r\n", "5"},
      {"a trailer", "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", "5"},
      {"a long trailer", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: " + std::string(8000, 'y') + "\r\n\r\n", "5"},
      // The bound is on each line: these lines add up to more than it.
      {"many chunks with extensions",
       [] {
         std::string body;
         for (int i = 0; i < 300; ++i) body += "1;e=" + std::string(60, 'x') + "\r\nz\r\n";
         return body + "0\r\n\r\n";
       }(),
       "300"},
      {"a full body with both", "400;x\r\n" + std::string(1024, 'b') + "\r\n0;y\r\nZ: " + std::string(8000, 'z') +
                                    "\r\n\r\n",
       "1024"},
  };
  // All on one connection, each with the next request right behind it.
  TestClient client;
  ASSERT_TRUE(client.connect(server.port));
  for (const auto& c : cases) {
    client.send(CHUNKED_HEAD + c.body + NEXT);
    auto answer = client.read_answer();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, 200) << c.what;
    EXPECT_EQ(answer->body, c.size) << c.what;
    auto next = client.read_answer();
    ASSERT_TRUE(next) << c.what << ": the next request";
    EXPECT_EQ(next->body, "a") << c.what;
  }
}

}  // namespace
}  // namespace vantro
