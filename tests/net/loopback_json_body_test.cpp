// The JSON body reader of the kit behind a route, against bodies the JSON
// library would misread: a NUL byte ends its input, so what follows one
// would be ignored; deep nesting would exhaust the server thread's stack.

#include <string>

#include <gtest/gtest.h>

#include "net/loopback_server.hpp"
#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using namespace std::string_literals;
using test::TestClient;
using test::TestServer;

// The reader that read_json_body calls on the parsed document. A document that is not an object, a
// missing "type" and a "type" that is not a string all end in the same nullopt with `why` set. The
// server tests expect 422 when a reader refuses, so the 400s expected below stand for a body
// refused before this runs.
std::optional<std::string> type_of(const JsonDocument& document, std::string& why) {
  const JsonMember* type = document.is_object ? find_member(document.members, "type") : nullptr;
  auto text = type ? json_string(type->value) : std::nullopt;
  if (!text) {
    why = "no type";
    return std::nullopt;
  }
  return std::string(*text);
}

Router json_router() {
  Router router;
  router.add(Route{
      .path = "/command",
      .method = http::verb::post,
      .handler = sync_handler([](const HttpRequest& request) {
        auto read = read_json_body<std::string>(request, type_of);
        // The variant holds either a ready refusal or the value, so std::get below is reached only
        // with a string in it.
        if (auto* refused = std::get_if<HttpResponse>(&read)) return reply(std::move(*refused));
        HttpResponse answer(http::status::ok, 11);
        answer.body() = "type " + std::get<std::string>(read);
        return reply(std::move(answer));
      }),
      .body_limit = 128 * 1024,
      .check_header = require_json_content_type,
  });
  return router;
}

// Opens a new connection for each call, as a 400 ends the one it was sent on. The length comes
// from size(), which counts NUL bytes too.
std::optional<test::HttpAnswer> post(uint16_t port, const std::string& body) {
  TestClient client;
  if (!client.connect(port)) return std::nullopt;
  return client.request("POST /command HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(JsonBody, NulByteAnywhereIs400) {
  TestServer server(json_router());
  ASSERT_NE(server.port, 0);
  auto plain = post(server.port, R"({"type":"read"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "type read");
  // The s suffix keeps the bytes from the first NUL on, which a conversion from a plain literal
  // would drop. The first four are valid JSON up to the NUL, so a reader stopping there would
  // answer 200.
  const std::string bodies[] = {
      "{\"type\":\"read\"}\0garbage"s,
      "{\"type\":\"remember\",\"token\":\"ef\"}\0\xff junk"s,
      "{\"type\":\"read\"}\0"s,
      "{\"type\":\"read\"} \0"s,
      "{\"type\":\0\"read\"}"s,
      "{\"type\":\"re\0ad\"}"s,
      "\0{\"type\":\"read\"}"s,
  };
  for (const auto& body : bodies) {
    auto answer = post(server.port, body);
    ASSERT_TRUE(answer) << body.size();
    EXPECT_EQ(answer->status, 400) << body.size() << " bytes: " << answer->body;
  }
}

TEST(JsonBody, DeepNestingIs400) {
  TestServer server(json_router());
  ASSERT_NE(server.port, 0);
  for (size_t levels : {65u, 8000u, 32000u}) {
    // "type" is valid and follows the arrays, so only the depth can bring the 400. At 32000 levels
    // the body is 64020 bytes, under the route's 128 KiB, so the length limit does not answer
    // first with 413.
    const std::string body = "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"type\":\"read\"}";
    auto answer = post(server.port, body);
    ASSERT_TRUE(answer) << levels;
    EXPECT_EQ(answer->status, 400) << levels;
  }
  // The server still answers.
  auto plain = post(server.port, "{\"x\":[[[]]],\"type\":\"read\"}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

}  // namespace
}  // namespace vantro
