/*
 * Checks the music part of the account link from the inside out: reading a command from JSON,
 * formatting durations and search items, then the HTTP route. The route is tested first on a bare
 * server with stub operations, which isolates how results turn into status, headers and body. It
 * is then tested inside a started account link with the real operations, where the rows of one
 * table share the on/off state. Both halves send their requests through post(), one connection per
 * request.
 */
#include "account_link/account_music.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "account_link/account_link.hpp"
#include "account_link/account_link_fixture.hpp"
#include "music_helper/music_seams.hpp"
#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::TestClient;

// A missing member reads as an empty string, and unknown members are skipped even when they
// repeat. A repeated `text` or `job` is refused, though, also when both values are equal, and null
// does not count as missing. Parsing has to succeed for these bodies, duplicates included, so the
// refusal comes from the command reader and not from the JSON parser.
TEST(MusicCommandReader, Members) {
  struct Case {
    const char* body;
    std::optional<std::pair<std::string, std::string>> command;
  } cases[] = {
      {"{}", std::pair<std::string, std::string>{"", ""}},
      {R"({"text":"a","job":"b","x":1,"x":[1,{"y":1,"y":2}]})", std::pair<std::string, std::string>{"a", "b"}},
      {R"({"job":"j"})", std::pair<std::string, std::string>{"", "j"}},
      {R"({"text":"a","text":"b"})", std::nullopt},
      {R"({"job":"a","job":"a"})", std::nullopt},
      {R"({"text":1})", std::nullopt},
      {R"({"job":null})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto document = parse_json_members(c.body);
    ASSERT_TRUE(document) << c.body;
    std::string why;
    auto command = deserialize_music_command(*document, why);
    ASSERT_EQ(command.has_value(), c.command.has_value()) << c.body;
    if (command) {
      EXPECT_EQ(command->text, c.command->first);
      EXPECT_EQ(command->job, c.command->second);
    } else {
      EXPECT_NE(why.find("struct MusicCommand"), std::string::npos) << why;
    }
  }
}

TEST(MusicReplies, DurationHeader) {
  // One decimal is kept, rounded: 95.46 gives 95.5 and 0.04 gives 0.0. A missing duration gives an
  // empty value, which keeps it apart from a length of zero.
  EXPECT_EQ(duration_header(212.0), "212.0");
  EXPECT_EQ(duration_header(95.46), "95.5");
  EXPECT_EQ(duration_header(0.04), "0.0");
  EXPECT_EQ(duration_header(std::nullopt), "");
}

TEST(MusicReplies, SearchItemJson) {
  SearchItem item{212.0, "T", "", "https://youtu.be/x", "youtube"};
  // Keys come out in alphabetical order whatever the order of the struct, and a whole number keeps
  // its ".0". Without a duration the member stays in the text as null instead of being left out.
  EXPECT_EQ(to_json_text(search_item_json(item)),
            R"({"channel":"","duration":212.0,"source":"youtube","title":"T","url":"https://youtu.be/x"})");
  item.duration.reset();
  EXPECT_EQ(to_json_text(search_item_json(item)),
            R"({"channel":"","duration":null,"source":"youtube","title":"T","url":"https://youtu.be/x"})");
}

// A kit server with the music route alone, answering from stub operations.
struct MusicServer : test::TestServer {
  // The lambda captures the parameter by reference and moves out of it, so it has to run once and
  // within the base constructor, while `operations` still lives. The route is built there because
  // its handler needs the port for the origin it compares with.
  explicit MusicServer(MusicOperations operations)
      : TestServer([&operations](uint16_t port) {
          Router router;
          router.add(Route{.path = "/account/t/music/",
                           .method = http::verb::post,
                           .handler = {},
                           .body_limit = 4096,
                           .check_header = require_json_content_type,
                           .parameter_handler = account_music_handler(local_origin_of(port), std::move(operations))});
          return router;
        }),
        origin(local_origin_of(port)) {}
  // Static, since the lambda calls it while the base class is still under construction and
  // `origin` is not yet initialised.
  static std::string local_origin_of(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }
  std::string origin;
};

// An empty result means that no connection or no answer was had; a refusal by the server is still
// an answer with its status.
std::optional<test::HttpAnswer> post(uint16_t port, const std::string& path, const std::string& origin,
                                     const std::string& body) {
  TestClient client;
  if (!client.connect(port)) return std::nullopt;
  client.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nOrigin: " + origin +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return client.read_answer();
}

TEST(MusicEndpoint, RepliesOfStubOperations) {
  // Atomic because the stub counts on the server's side while the test thread waits for the
  // answer.
  std::atomic<int> runs{0};
  // `op` is the last segment of the path, so the request chooses which kind of result the route
  // has to translate: a track, an exception, a reason or plain JSON.
  MusicServer server([&](const std::string& op, const std::string& text, const std::string& job)
                         -> MusicResult<MusicReply> {
    ++runs;
    // The length is given explicitly because the bytes begin with a NUL, at which a plain C string
    // would end: 1 NUL and 5 letters make 6.
    if (op == "get") return MusicReply(Track{std::nullopt, std::string("\0bytes", 6), "m4a", text, job});
    if (op == "throw") throw std::runtime_error("ended abnormally");
    if (op == "long") return MusicReason::too_long;
    return MusicReply(nlohmann::json{{"z", 1}, {"a", op}});
  });
  auto track = post(server.port, "/account/t/music/get", server.origin,
                    R"({"text":"Rock & Roll \u00dcber","job":"\u201cM\u201d \u00b7 C"})");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->status, 200);
  EXPECT_EQ(track->body, std::string("\0bytes", 6));
  // The vector keeps the order of arrival, so the comparison pins the order of these headers as
  // well as their presence. Other headers are filtered out and may change freely.
  std::vector<std::string> names;
  for (const auto& [name, value] : track->headers)
    if (name.starts_with("x-vantro-") || name == "content-type" || name == "cache-control") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"x-vantro-title", "x-vantro-match", "x-vantro-ext", "x-vantro-duration",
                                             "content-type", "cache-control"}));
  EXPECT_EQ(track->header("x-vantro-title"), "Rock+%26+Roll+%C3%9Cber");
  EXPECT_EQ(track->header("x-vantro-match"), "%E2%80%9CM%E2%80%9D+%C2%B7+C");
  // The track has no duration, yet the header is sent with an empty value; a missing header would
  // not compare equal to "".
  EXPECT_EQ(track->header("x-vantro-duration"), "");
  EXPECT_EQ(track->header("content-type"), "application/octet-stream");
  EXPECT_EQ(track->header("cache-control"), "no-store");

  auto json = post(server.port, "/account/t/music/St%61tus", server.origin, "{}");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body, R"({"a":"Status","z":1})");  // percent-decoded, keys sorted
  EXPECT_EQ(json->header("cache-control"), "no-store");

  auto reason = post(server.port, "/account/t/music/long", server.origin, "{}");
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->status, 422);
  EXPECT_EQ(reason->body, R"({"reason":"too_long"})");
  EXPECT_EQ(reason->header("cache-control"), "no-store");
  EXPECT_EQ(reason->header("content-type"), "application/json");

  // An exception thrown by an operation takes the same form as a refusal, with the reason
  // "helper", and its text does not reach the client.
  auto thrown = post(server.port, "/account/t/music/throw", server.origin, "{}");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->status, 422);
  EXPECT_EQ(thrown->body, R"({"reason":"helper"})");
  auto after = post(server.port, "/account/t/music/x", server.origin, "{}");  // still serving
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // None of the requests below may run an operation, so the count has to be the same after the
  // loop.
  const int before = runs.load();
  struct Refused {
    std::string origin, body;
    int status;
  } refused[] = {
      {server.origin, R"({"text":"a","text":"b"})", 422},
      {"https://chat.example", R"({"text":"a","text":"b"})", 422},  // extraction before the origin
      {"https://chat.example", "{}", 403},
      {server.origin + "/", "{}", 403},
      {server.origin, std::string(4097, ' '), 413},
      {server.origin, "{", 400},
  };
  // The rows pin the order of the checks. With a foreign origin a repeated `text` still gives 422,
  // while the readable "{}" gives 403, so the body is read before the origin is compared. The
  // origin has to match exactly: one trailing slash makes it foreign. The oversized body is 4097
  // bytes, one above the route's limit of 4096.
  for (const auto& r : refused) {
    auto answer = post(server.port, "/account/t/music/status", r.origin, r.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, r.status) << r.origin << " " << r.body.substr(0, 30);
    // The no-store header belongs to answers that come from the operations. The 422 for "too_long"
    // above carries it, the 422 for an unreadable command does not.
    EXPECT_FALSE(answer->header("cache-control")) << r.status;
    if (r.status == 403) {
      EXPECT_EQ(answer->body, "");
    }
  }
  EXPECT_EQ(runs.load(), before);
}

// The account link's own route with the real operations (none of these
// cases starts yt-dlp); the turn-on prompt is answered No.
bool answer_no(std::string_view) { return false; }

class MusicRoute : public test::AccountFolder {
 protected:
  void SetUp() override {
    AccountFolder::SetUp();
    // The consent answer is set before a test starts the link and cleared again in TearDown, so
    // that it does not carry over into later tests of the process.
    set_music_consent(&answer_no);
  }
  void TearDown() override {
    set_music_consent(nullptr);
    AccountFolder::TearDown();
  }
};

TEST_F(MusicRoute, OperationsWithoutACopy) {
  LaunchUrl url("https", "chat.example", std::nullopt);
  // Starting the link adds its port and token to the fragment of `url`, which is why the url is
  // read after this call. The result owns the handle of the running link and so stays in scope for
  // all requests.
  auto started = start_account_link(url);
  ASSERT_TRUE(started.ok());
  std::string fragment(*url.fragment());
  // Cuts one value out of the fragment: for "accountPort=5123&accountToken=ab" and the key
  // "accountPort" it returns "5123". For the last key no '&' is found and substr runs to the end
  // of the text. The key has to be present.
  auto value = [&](const std::string& key) {
    size_t at = fragment.find(key + "=") + key.size() + 1;
    return fragment.substr(at, fragment.find('&', at) - at);
  };
  const uint16_t port = static_cast<uint16_t>(std::stoi(value("accountPort")));
  const std::string base = "/account/" + value("accountToken") + "/music/";
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // The order of the rows matters, as they act on one link. "ON" is refused because the value is
  // case-sensitive, and the next status row shows the state untouched. After "off", an install is
  // refused, and the later "on" still answers off:true because the consent prompt says No.
  struct Case {
    std::string op, body;
    int status;
    std::string answer;
  } cases[] = {
      {"status", "{}", 200, R"({"installed":false,"off":false})"},
      {"search", "{}", 200, R"({"results":[]})"},
      {"cancel", "{}", 200, R"({"cancelled":false})"},
      {"get", "{}", 422, R"({"reason":"not_found"})"},
      {"Status", "{}", 422, R"({"reason":"helper"})"},
      {"set", R"({"text":"ON"})", 422, R"({"reason":"helper"})"},
      {"status", "{}", 200, R"({"installed":false,"off":false})"},  // "ON" changed nothing
      {"set", R"({"text":"off"})", 200, R"({"off":true})"},
      {"status", "{}", 200, R"({"installed":false,"off":true})"},
      {"install", "{}", 422, R"({"reason":"helper"})"},
      {"set", R"({"text":"on"})", 200, R"({"off":true})"},  // the prompt answered No
  };
  for (const auto& c : cases) {
    auto answer = post(port, base + c.op, origin, c.body);
    ASSERT_TRUE(answer) << c.op;
    EXPECT_EQ(answer->status, c.status) << c.op << " " << c.body;
    EXPECT_EQ(answer->body, c.answer) << c.op << " " << c.body;
  }
  // The token in the path is right here, so the 403 shows that the token alone does not open the
  // route.
  auto wrong = post(port, base + "status", "https://chat.example", "{}");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
}

}  // namespace
}  // namespace vantro
