#include "net/request_reader.hpp"

#include <memory>
#include <thread>
#include <vector>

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
// (the default body limit); POST /big takes bodies up to 64 KiB.
Router limits_router() {
  Router router;
  router.add(Route{.path = "/a", .handler = sync_handler([](const HttpRequest&) { return reply(text("a")); })});
  auto size = sync_handler([](const HttpRequest& r) { return reply(text(std::to_string(r.body().size()))); });
  router.add(Route{.path = "/size", .method = http::verb::post, .handler = size});
  router.add(Route{.path = "/big", .method = http::verb::post, .handler = size, .body_limit = 64 * 1024});
  return router;
}

const std::string CHUNKED_HEAD = "POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string NEXT = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
// Leaves the connection's buffer with room for a whole header in one read.
const std::string GROWING_POST = "POST /big HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'b');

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

// ---- Header ----

// A GET of `target` with one field line of `field` bytes.
std::string with_field(const std::string& target, size_t field) {
  const std::string name = "X-Fill: ";
  return "GET " + target + " HTTP/1.1\r\n" + name + std::string(field - name.size(), 'f') + "\r\n\r\n";
}

// A GET of `target` whose header, request line to blank line, is `size` bytes.
std::string header_of(size_t size, const std::string& target = "/a") {
  const size_t rest = with_field(target, 9).size() - 9;
  return with_field(target, size - rest);
}

TEST(LoopbackRequestLimits, HeaderOverTheLimitIsRefusedInEitherOrder) {
  TestServer server(limits_router());
  // Within the limit, with a long field; over it, with a long request line
  // and a field that alone would fit.
  const std::string within = with_field("/a", 16000);
  const std::string over = with_field("/a?" + std::string(8000, 'q'), 16300);
  ASSERT_LT(within.size(), HEADER_LIMIT);
  ASSERT_GT(over.size(), HEADER_LIMIT);
  ASSERT_LT(over.size() - over.find("\r\n"), HEADER_LIMIT);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int>> requests;
  } cases[] = {
      {"within, then over", {{within, 200}, {over, 400}}},
      {"over, then within", {{over, 400}, {within, 0}}},
      {"over alone", {{over, 400}}},
      {"over after a large body", {{GROWING_POST, 200}, {over, 400}}},
  };
  for (const auto& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    for (const auto& [request, status] : c.requests) {
      client.send(request);
      auto answer = client.read_answer();
      if (status == 0) {
        EXPECT_FALSE(answer) << c.what << ": answered after a 400";
        break;
      }
      ASSERT_TRUE(answer) << c.what;
      EXPECT_EQ(answer->status, status) << c.what;
      if (status == 400) {
        EXPECT_EQ(answer->header("connection"), "close") << c.what;
      }
    }
  }
}

TEST(LoopbackRequestLimits, HeaderLimitHoldsWhateverTheSplit) {
  TestServer server(limits_router());
  const struct {
    size_t size;
    std::string target;
    int status;
  } headers[] = {
      {HEADER_LIMIT - 1, "/a", 200},
      {HEADER_LIMIT, "/a", 200},
      {HEADER_LIMIT + 1, "/a", 400},
      {HEADER_LIMIT, "/a?" + std::string(8000, 'q'), 200},
      {HEADER_LIMIT + 1, "/a?" + std::string(8000, 'q'), 400},
  };
  for (const auto& h : headers) {
    const std::string header = header_of(h.size, h.target);
    ASSERT_EQ(header.size(), h.size);
    // Split after every 300th byte, each split on its own connection, and
    // whole on a fresh connection and on one whose buffer a 60,000-byte body
    // has grown (there the server takes the header in one read).
    std::vector<size_t> splits = {0};
    for (size_t at = 100; at < header.size(); at += 300) splits.push_back(at);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (size_t i = 0; i <= splits.size(); ++i) {
      clients.push_back(std::make_unique<TestClient>());
      ASSERT_TRUE(clients.back()->connect(server.port));
    }
    auto& grown = *clients.back();
    auto body = grown.request(GROWING_POST);
    ASSERT_TRUE(body && body->status == 200);
    for (size_t i = 0; i < splits.size(); ++i)
      clients[i]->send(header.substr(0, splits[i] ? splits[i] : header.size()));
    grown.send(header);
    std::this_thread::sleep_for(30ms);
    for (size_t i = 0; i < splits.size(); ++i)
      if (splits[i] != 0) clients[i]->send(header.substr(splits[i]));
    for (size_t i = 0; i < clients.size(); ++i) {
      const std::string where = i == splits.size() ? "in one read" : "split at " + std::to_string(splits[i]);
      auto answer = clients[i]->read_answer();
      ASSERT_TRUE(answer) << h.size << " bytes " << where;
      EXPECT_EQ(answer->status, h.status)
          << h.size << " bytes, request line " << h.target.size() + 15 << ", " << where;
    }
  }
}

}  // namespace
}  // namespace vantro
