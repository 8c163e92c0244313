#include "local_link/local_link.hpp"

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/assets.hpp"
#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::Frame;
using test::TestClient;
using namespace std::chrono_literals;

// The number tells records apart, so a test can see which publication arrived.
struct TestEvent {
  int n = 0;
  size_t padding = 0;  // bytes of filler, to fill socket buffers
};

// The link is given this function to turn a record into text, and the tests call it for the
// expected text. TestEvent{2, 3} gives {"n":2,"pad":"xxx"}.
std::string test_event_json(const TestEvent& e) {
  return "{\"n\":" + std::to_string(e.n) + ",\"pad\":\"" + std::string(e.padding, 'x') + "\"}";
}

// The handle keeps the link running, so a Link must live as long as the sockets opened on it. base
// is the path with the token, such as /clutch/ and then the UUID.
struct Link {
  LinkHandle<TestEvent> handle;
  uint16_t port;
  std::string token;
  std::string base;
};

// Must stay equal to the origin of the URL in start_link, because the link takes its allowed page
// origin from there.
const std::string PARENT = "https://app.example.test";

// Starts a link on a URL of PARENT and reads its keys back from the fragment.
Link start_link(std::string_view name = "clutch") {
  LaunchUrl url("https", "app.example.test", std::nullopt);
  // The link adds its port, token and binding to url, which is the only place where the test can
  // learn them.
  auto handle = start_local_link<TestEvent>(url, name, "Ctrl+F13", TestEvent{}, test_event_json);
  EXPECT_TRUE(handle.has_value());
  // The copy needs a name: the match results point into this string and are read further down.
  std::string fragment(url.fragment().value_or(""));
  std::smatch m;
  std::regex keys(std::string(name) + "Port=(\\d+)&" + std::string(name) + "Token=([0-9a-f-]{36})&");
  EXPECT_TRUE(std::regex_search(fragment, m, keys)) << fragment;
  Link link{std::move(*handle), static_cast<uint16_t>(std::stoi(m[1])), m[2], ""};
  link.base = "/" + std::string(name) + "/" + link.token;
  return link;
}

// The origin of the frame page, which the link serves itself. It differs from PARENT, and each
// socket route accepts just one of the two.
std::string local_origin(const Link& link) { return "http://127.0.0.1:" + std::to_string(link.port); }

// A socket on the link's base path, opened as the page would.
std::unique_ptr<TestClient> page_socket(const Link& link) {
  auto client = std::make_unique<TestClient>();
  EXPECT_TRUE(client->connect(link.port));
  auto answer = client->upgrade(link.base, {"Origin: " + PARENT});
  EXPECT_TRUE(answer && answer->status == 101);
  return client;
}

// A socket on the events path, opened as the frame page would.
std::unique_ptr<TestClient> frame_socket(const Link& link) {
  auto client = std::make_unique<TestClient>();
  EXPECT_TRUE(client->connect(link.port));
  auto answer = client->upgrade(link.base + "/events", {"Origin: " + local_origin(link)});
  EXPECT_TRUE(answer && answer->status == 101);
  return client;
}

std::string text_of(const std::optional<Frame>& frame) {
  if (!frame) return "<none>";
  EXPECT_EQ(frame->opcode, 1);
  EXPECT_TRUE(frame->fin);
  return frame->payload;
}

TEST(LocalLink, ThreeLinksAppendTheirKeysInTurn) {
  LaunchUrl url("https", "app.example.test", std::nullopt);
  url.set_fragment("server=alpha");
  auto clutch = start_local_link<TestEvent>(url, "clutch", "Ctrl+Shift+F13", TestEvent{}, test_event_json);
  auto whisper = start_local_link<TestEvent>(url, "whisper", "Page Up", TestEvent{}, test_event_json);
  auto echo = start_local_link<TestEvent>(url, "echo", "Alt+\xC3\x84", TestEvent{}, test_event_json);
  ASSERT_TRUE(clutch && whisper && echo);
  // The pattern of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  // Bindings are form-encoded: "+" becomes %2B so that a space can become "+", and the letter
  // outside ASCII becomes its two UTF-8 bytes, %C3%84.
  std::regex expected("server=alpha&clutchPort=[1-9]\\d*&clutchToken=" + uuid +
                      "&clutchBinding=Ctrl%2BShift%2BF13&whisperPort=[1-9]\\d*&whisperToken=" + uuid +
                      "&whisperBinding=Page\\+Up&echoPort=[1-9]\\d*&echoToken=" + uuid + "&echoBinding=Alt%2B%C3%84");
  std::string fragment(url.fragment().value());
  EXPECT_TRUE(std::regex_match(fragment, expected)) << fragment;
}

TEST(LocalLink, KeysAloneWhenTheUrlHasNoFragment) {
  LaunchUrl url("http", "localhost", 8080);
  auto handle = start_local_link<TestEvent>(url, "echo", "F9", TestEvent{}, test_event_json);
  ASSERT_TRUE(handle);
  // The whole fragment must match, so a stray "&" in front of the first key would fail.
  EXPECT_TRUE(std::regex_match(std::string(url.fragment().value()),
                               std::regex("echoPort=\\d+&echoToken=[0-9a-f-]{36}&echoBinding=F9")));
}

TEST(LocalLink, RoutesAnswerByPathAndMethod) {
  Link link = start_link();
  TestClient client;
  ASSERT_TRUE(client.connect(link.port));
  auto ask = [&](std::string method, std::string path) {
    // The last argument tells the client that the answer to HEAD has no body, although its
    // Content-Length names one.
    return client.request(method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", method == "HEAD");
  };
  // A well-formed token that is not this link's. It gets the same empty 404 as an unknown path, so
  // the answer does not tell them apart.
  std::string wrong_token = "/clutch/00000000-0000-4000-8000-000000000000";
  for (const auto& path : {wrong_token, wrong_token + "/frame", link.base + "/", std::string("/"),
                           std::string("/events.js/")}) {
    auto answer = ask("GET", path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
    EXPECT_EQ(answer->body, "") << path;
  }
  // The path is right and only the method is wrong, so this is 405 and not 404.
  auto post = ask("POST", link.base + "/frame");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->body, "");

  // The query plays no part in choosing the route.
  auto frame = ask("GET", link.base + "/frame?x=1");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->header("content-security-policy"),
            "default-src 'none'; script-src 'self'; connect-src 'self' ws://127.0.0.1:" +
                std::to_string(link.port) + "; frame-ancestors " + PARENT + "; base-uri 'none'");
  EXPECT_EQ(frame->body, "<!doctype html><html lang=en data-parent=\"" + PARENT +
                             "\"><meta charset=utf-8><title>VantroChat local link</title>"
                             "<script src=/events.js defer></script></html>");
  auto head = ask("HEAD", link.base + "/frame");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD must announce the length that GET really sends.
  EXPECT_EQ(head->header("content-length"), std::to_string(frame->body.size()));

  auto script = ask("GET", "/events.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("content-type"), "application/javascript");
  EXPECT_EQ(script->header("cache-control"), "no-store");
  EXPECT_EQ(script->body, asset("events.js"));
  // The script keeps its CRLF line ends on the way through the server.
  EXPECT_NE(script->body.find("\r\n"), std::string::npos);
}

TEST(LocalLink, OriginChecksOfBothSocketRoutes) {
  Link link = start_link();
  const std::string local = local_origin(link);
  // A neighbouring port on the same host. From 65535 it wraps to 1, since 65536 is not a port.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(link.port == 65535 ? 1 : link.port + 1);
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    int status;
  };
  // The header is compared exactly, so another letter case or a closing slash is refused. When it
  // is sent twice the first one counts: PARENT in second place gives 403, in first place 101.
  const Case cases[] = {
      {link.base, {"Origin: " + PARENT}, 101},
      {link.base, {"Origin: " + local}, 403},
      {link.base, {"Origin: https://APP.example.test"}, 403},
      {link.base, {"Origin: " + PARENT + "/"}, 403},
      {link.base, {"Origin: null"}, 403},
      {link.base, {}, 403},
      {link.base, {"Origin: " + PARENT + "\xC3\xA9"}, 403},
      {link.base, {"Origin: https://other.test", "Origin: " + PARENT}, 403},
      {link.base, {"Origin: " + PARENT, "Origin: https://other.test"}, 101},
      {link.base + "/events", {"Origin: " + local}, 101},
      {link.base + "/events", {"Origin: " + PARENT}, 403},
      {link.base + "/events", {"Origin: " + other_port}, 403},
      {link.base + "/events", {"Origin: HTTP://127.0.0.1:" + std::to_string(link.port)}, 403},
  };
  for (const auto& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect(link.port));
    auto answer = client.upgrade(c.path, c.headers);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
    // A refusal says nothing beyond its status.
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "");
      EXPECT_FALSE(answer->header("content-type"));
    }
  }
  // Not an upgrade at all: the upgrade rejection, before any Origin check.
  TestClient plain;
  ASSERT_TRUE(plain.connect(link.port));
  auto answer = plain.request("GET " + link.base + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  // This request has the upgrade headers but names version 8, while the WebSocket standard uses
  // 13, so it gets 426 instead of 400.
  TestClient old_version;
  ASSERT_TRUE(old_version.connect(link.port));
  answer = old_version.request("GET " + link.base + " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
                               "Upgrade: websocket\r\nSec-WebSocket-Version: 8\r\nSec-WebSocket-Key: a2V5\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 426);
}

TEST(LocalLink, SocketsReceiveEveryPublishedRecord) {
  Link link = start_link();
  auto page = page_socket(link);
  auto frame = frame_socket(link);
  // Opened before any publication: silent.
  EXPECT_FALSE(page->read_frame(100ms));
  // Both sockets are read before the next publication. Without this lockstep, quick publications
  // could be merged and some numbers would never arrive.
  for (int i = 1; i <= 50; ++i) {
    link.handle.publish(TestEvent{i});
    EXPECT_EQ(text_of(page->read_frame()), test_event_json(TestEvent{i}));
    EXPECT_EQ(text_of(frame->read_frame()), test_event_json(TestEvent{i}));
  }
  // A publication that changes nothing is still sent.
  link.handle.modify([](TestEvent&) {});
  EXPECT_EQ(text_of(page->read_frame()), test_event_json(TestEvent{50}));
  // A socket opened later gets the current record at once; earlier
  // publications are merged into it.
  for (int i = 51; i <= 60; ++i) link.handle.publish(TestEvent{i});
  // The ten records before it were published unread, yet this socket gets just number 60 and then
  // silence.
  auto late = page_socket(link);
  EXPECT_EQ(text_of(late->read_frame()), test_event_json(TestEvent{60}));
  EXPECT_FALSE(late->read_frame(100ms));
}

TEST(LocalLink, AnythingButPingEndsTheSocketWithoutClose) {
  Link link = start_link();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The bytes \x03\xe8 are close code 1000, and even this normal close gets no close frame back.
  // The 100-byte ping is legal WebSocket, which allows 125 bytes there, so it is the link's own
  // smaller limit that ends the socket. In \x81\x02 the mask bit is missing, which a client must
  // set.
  const Case cases[] = {
      {"text", TestClient::frame(1, "hello")},
      {"binary", TestClient::frame(2, "x")},
      {"empty text", TestClient::frame(1, "")},
      {"close", TestClient::frame(8, "\x03\xe8")},
      {"65-byte message", TestClient::frame(1, std::string(65, 'a'))},
      {"65-byte first frame", TestClient::frame(1, std::string(65, 'a'), false)},
      {"100-byte ping", TestClient::frame(9, std::string(100, 'p'))},
      {"unmasked frame (protocol error)", std::string("\x81\x02hi", 4)},
      {"unknown opcode", TestClient::frame(3, "x")},
      {"continuation without a start", TestClient::frame(0, "x")},
  };
  for (const auto& c : cases) {
    // Each case ends its socket, so the next one needs a new one.
    auto socket = page_socket(link);
    socket->send(c.bytes);
    EXPECT_TRUE(socket->ends_without_close()) << c.what;
  }
  // A ping within the limit gets a pong and keeps the socket.
  auto socket = page_socket(link);
  socket->send(TestClient::frame(9, "are you there"));
  auto pong = socket->read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, "are you there");
  // A pong nobody asked for is ignored; the record published next still arrives.
  socket->send(TestClient::frame(10, "unasked pong"));
  link.handle.publish(TestEvent{7});
  EXPECT_EQ(text_of(socket->read_frame()), test_event_json(TestEvent{7}));
}

// A frame header over the socket's limit ends it at once, with no payload.
TEST(LocalLink, FrameHeaderOverTheLimitEndsTheSocketAtOnce) {
  Link link = start_link();
  const std::string mask = "\x12\x34\x56\x78";
  const std::pair<const char*, std::string> headers[] = {
      {"1000-byte text declared", std::string("\x81\xFE\x03\xE8", 4) + mask},
      {"2^63-1 bytes declared", std::string("\x82\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10) + mask},
      {"100-byte ping declared", std::string("\x89\xE4", 2) + mask},
  };
  for (const auto& [what, bytes] : headers) {
    auto socket = page_socket(link);
    const auto sent = std::chrono::steady_clock::now();
    socket->send(bytes);
    EXPECT_TRUE(socket->ends_without_close(1000ms)) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 100ms) << what;
  }
}

TEST(LocalLink, StalledReaderEndsAndOthersGoOn) {
  Link link = start_link();
  TestClient stalled;
  // The small receive buffer fills quickly, so the server's writes to this client soon stall.
  ASSERT_TRUE(stalled.connect(link.port, 4096));
  ASSERT_EQ(stalled.upgrade(link.base, {"Origin: " + PARENT})->status, 101);
  auto reader = page_socket(link);
  constexpr size_t BIG = 1 << 20;
  for (int i = 1; i <= 24; ++i) {
    link.handle.publish(TestEvent{i, BIG});
    // Reading each record before the next is published keeps the good reader from missing any
    // while the other one hangs.
    EXPECT_EQ(text_of(reader->read_frame(5000ms)).size(), test_event_json(TestEvent{i, BIG}).size()) << i;
  }
  // Leaves the server time to give up on the stalled socket before the test starts to drain it.
  std::this_thread::sleep_for(400ms);
  // The stalled socket was closed by the server: draining it ends in the
  // end of the stream, well before all 24 MiB arrived.
  size_t frames = 0;
  while (auto frame = stalled.read_frame(3000ms)) ++frames;
  // read_frame also returns nothing when it times out, so this check is what proves that the
  // stream ended.
  EXPECT_TRUE(stalled.at_eof());
  EXPECT_LT(frames, 24u);
  link.handle.publish(TestEvent{99});
  EXPECT_EQ(text_of(reader->read_frame()), test_event_json(TestEvent{99}));
}

// A send in progress is never cut off by what the page sends meanwhile: the
// socket is not read until the send is over, then the page's text ends it.
TEST(LocalLink, PageMessageDuringAStalledSendWaitsForTheSendToFinish) {
  Link link = start_link();
  TestClient page;
  // A receive buffer big enough for a quick transfer once the page reads.
  ASSERT_TRUE(page.connect(link.port, 256 * 1024));
  ASSERT_EQ(page.upgrade(link.base, {"Origin: " + PARENT})->status, 101);
  // Far more than the socket buffers hold, and little enough to arrive
  // well within the send limit under Wine.
  constexpr size_t BIG = 8 << 20;
  link.handle.publish(TestEvent{1, BIG});
  std::this_thread::sleep_for(40ms);  // the send stalls on the unread socket
  page.send(TestClient::frame(1, "bye"));
  // Lets the text reach the server while its send is still stalled; only then does the page begin
  // to read.
  std::this_thread::sleep_for(10ms);
  const auto frame = page.read_frame(5000ms);
  ASSERT_TRUE(frame) << "the send was cut off";
  // The size is compared first because a failure there is short to print, unlike 8 MiB of text.
  EXPECT_EQ(frame->payload.size(), test_event_json(TestEvent{1, BIG}).size());
  EXPECT_EQ(frame->payload, test_event_json(TestEvent{1, BIG}));
  // Then the page's text is read, and it ends the socket.
  EXPECT_TRUE(page.ends_without_close());
}

// Between sends the socket keeps reading: a ping gets its pong while the
// slot publishes quickly, and text still ends the socket.
TEST(LocalLink, PingsAreAnsweredBetweenBusySends) {
  Link link = start_link();
  auto socket = page_socket(link);
  // Read by the publisher and set by the test, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int i = 1; !stop.load(); ++i) {
      link.handle.publish(TestEvent{i});
      std::this_thread::sleep_for(1ms);
    }
  });
  socket->send(TestClient::frame(9, "ping 1"));
  bool ponged = false;
  // Published records arrive in between, so frames are skipped until the pong turns up, within a
  // bound that keeps a missing pong from looping for ever.
  for (int i = 0; i < 2000 && !ponged; ++i) {
    auto frame = socket->read_frame(2000ms);
    ASSERT_TRUE(frame);
    ponged = frame->opcode == 10 && frame->payload == "ping 1";
  }
  EXPECT_TRUE(ponged);
  // The publisher is still running here, so the text must be noticed between two sends.
  socket->send(TestClient::frame(1, "x"));
  EXPECT_TRUE(socket->ends_without_close(5000ms));
  // Must come before the join, because the publisher's loop has no other end.
  stop = true;
  publisher.join();
}

TEST(LocalLink, PublicationsDoNotResumeTheServerWhileNoSocketIsOpen) {
  Link link = start_link();
  auto& wakers = link.handle.slot()->wakers();
  for (int i = 1; i <= 200; ++i) link.handle.publish(TestEvent{i});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakers.loop_wakeups_for_test(), 0u);

  {
    auto page = page_socket(link);
    auto frame = frame_socket(link);
    // New sockets start with the current record, without a wake-up.
    EXPECT_EQ(text_of(page->read_frame()), test_event_json(TestEvent{200}));
    EXPECT_EQ(text_of(frame->read_frame()), test_event_json(TestEvent{200}));
    EXPECT_EQ(wakers.loop_wakeups_for_test(), 0u);
    link.handle.publish(TestEvent{201});
    EXPECT_EQ(text_of(page->read_frame()), test_event_json(TestEvent{201}));
    EXPECT_EQ(text_of(frame->read_frame()), test_event_json(TestEvent{201}));
    // Both sockets of the one server thread: one wake-up for the two.
    EXPECT_EQ(wakers.loop_wakeups_for_test(), 1u);
  }
  // The sockets are gone (the shutdown watch alone waits): quiet again.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (wakers.size_for_test() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const auto after = wakers.loop_wakeups_for_test();
  for (int i = 1; i <= 100; ++i) link.handle.publish(TestEvent{i});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakers.loop_wakeups_for_test(), after);
}

TEST(LocalLink, DroppingTheHandleClosesSocketsAndEndsTheThread) {
  Link link = start_link();
  auto page = page_socket(link);
  auto frame = frame_socket(link);
  // A weak pointer watches the slot without keeping it alive; a shared one would make the wait
  // below fail.
  std::weak_ptr<EventSlot<TestEvent>> slot = link.handle.slot();
  { LinkHandle<TestEvent> gone = std::move(link.handle); }
  EXPECT_TRUE(page->ends_without_close());
  EXPECT_TRUE(frame->ends_without_close());
  // Every reader and the router went with the thread's loop.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!slot.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The link's thread winds down on its own time, which is why the slot is polled for up to 3
  // seconds and not checked once.
  EXPECT_TRUE(slot.expired());
  TestClient refused;
  // The listening port has to be gone as well, not just the open sockets.
  EXPECT_FALSE(refused.connect(link.port));
}

}  // namespace
}  // namespace vantro

namespace vantro {
namespace {

TEST(FramePage, HeadersInOrderAndScriptPathOnlyDiffers) {
  auto page = frame_page("https://app.example.test", "http://127.0.0.1:5000", "/events.js");
  auto account = frame_page("https://app.example.test", "http://127.0.0.1:5000", "/account-frame.js");
  EXPECT_EQ(page.result(), http::status::ok);
  std::vector<std::string> names;
  // Walking the fields gives them in the order in which they were added, so this fixes the order
  // as well as the set.
  for (const auto& field : page) names.emplace_back(field.name_string());
  const std::vector<std::string> expected = {"Content-Type", "Content-Security-Policy", "Cache-Control",
                                             "Referrer-Policy", "Content-Length"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  // The socket address in the policy is the local origin with http replaced by ws; host and port
  // stay the same.
  EXPECT_EQ(page["Content-Security-Policy"],
            "default-src 'none'; script-src 'self'; connect-src 'self' ws://127.0.0.1:5000; "
            "frame-ancestors https://app.example.test; base-uri 'none'");
  EXPECT_EQ(page[http::field::cache_control], "no-store");
  EXPECT_EQ(page["Referrer-Policy"], "no-referrer");
  std::string body = page.body();
  // 10 is the length of "/events.js". After this swap the two bodies must be equal, so the script
  // path is their only difference.
  body.replace(body.find("/events.js"), 10, "/account-frame.js");
  EXPECT_EQ(body, account.body());
  EXPECT_EQ(page["Content-Security-Policy"], account["Content-Security-Policy"]);
}

TEST(FramePageDeathTest, LocalOriginShorterThanTheSchemeIsFatal) {
  EXPECT_DEATH((void)frame_page("https://a.test", "http:/", "/events.js"), "local origin");
  EXPECT_DEATH((void)frame_page("https://a.test", "http://\x80x", "/events.js"), "local origin");
}

TEST(EventsScript, IsAsciiWithCrlfLineEnds) {
  std::string_view script = asset("events.js");
  ASSERT_FALSE(script.empty());
  for (size_t i = 0; i < script.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // this check.
    ASSERT_LT(static_cast<unsigned char>(script[i]), 0x80) << i;
    if (script[i] == '\n') {
      // Testing i first keeps a newline at the very start from reading before the text.
      ASSERT_TRUE(i > 0 && script[i - 1] == '\r') << i;
    }
  }
}

}  // namespace
}  // namespace vantro
