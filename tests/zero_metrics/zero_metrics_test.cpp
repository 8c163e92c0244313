#include "zero_metrics/zero_metrics.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/assets.hpp"
#include "net/loopback_test_client.hpp"
#include "zero_metrics/fake_metrics_system.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using test::FakeMachine;
using test::figures;
using test::TestClient;
using Clock = std::chrono::steady_clock;

// Must match the scheme and host of the LaunchUrl in start_zero, since the page route accepts this
// origin alone.
const std::string PARENT = "https://app.example.test";

// What a client needs to reach a running server. Destroying it drops the handle and so ends the
// server.
struct Zero {
  std::optional<ZeroMetricsHandle> handle;
  uint16_t port = 0;
  std::string prefix;
  std::string local_origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Port and token are handed over only through the URL fragment, so they are read back from there
// as a page would do it. EXPECT is used because ASSERT cannot leave a function that returns a
// value.
Zero start_zero(std::shared_ptr<const MetricsSystem> system = system_metrics()) {
  LaunchUrl url("https", "app.example.test", std::nullopt);
  Zero zero;
  zero.handle = start_zero_metrics_with(url, std::move(system));
  EXPECT_TRUE(zero.handle);
  std::smatch m;
  // A named copy, because the match results point into the string and are still read below.
  std::string fragment(url.fragment().value_or(""));
  EXPECT_TRUE(std::regex_match(fragment, m, std::regex("zeroPort=(\\d+)&zeroToken=([0-9a-f-]{36})"))) << fragment;
  zero.port = static_cast<uint16_t>(std::stoi(m[1]));
  zero.prefix = "/zero/" + std::string(m[2]);
  return zero;
}

// The two routes expect different origins: the events route the server's own, the other one the
// page that embeds it.
std::unique_ptr<TestClient> open_socket(const Zero& zero, bool events = false) {
  auto client = std::make_unique<TestClient>();
  EXPECT_TRUE(client->connect(zero.port));
  auto answer = events ? client->upgrade(zero.prefix + "/events", {"Origin: " + zero.local_origin()})
                       : client->upgrade(zero.prefix, {"Origin: " + PARENT});
  EXPECT_TRUE(answer && answer->status == 101);
  return client;
}

// A missing frame becomes a null value. Looking up a key in it yields null again, so the
// comparison fails in the test instead of throwing. Opcode 1 is a text message.
nlohmann::json snapshot_of(const std::optional<test::Frame>& frame) {
  if (!frame) return nullptr;
  EXPECT_EQ(frame->opcode, 1);
  return nlohmann::json::parse(frame->payload);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(ZeroMetrics, FragmentKeysFollowOnlyAFragmentWithText) {
  // A port without leading zeros and a random (version 4) UUID, recognised by the 4 that opens the
  // third group and by 8, 9, a or b at the start of the fourth.
  const std::string keys = "zeroPort=[1-9]\\d*&zeroToken=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  struct Case {
    std::optional<std::string> fragment;
    std::string expected;
  };
  // The keys are joined with "&" only if there is text before them: an empty fragment must give
  // the same result as none, without a leading "&".
  const Case cases[] = {
      {std::nullopt, keys},
      {"", keys},
      {"server=alpha&clutchPort=1", "server=alpha&clutchPort=1&" + keys},
  };
  for (const auto& c : cases) {
    LaunchUrl url("https", "app.example.test", std::nullopt);
    if (c.fragment) url.set_fragment(*c.fragment);
    auto handle = start_zero_metrics(url);
    ASSERT_TRUE(handle);
    const std::string fragment(url.fragment().value_or("<none>"));
    EXPECT_TRUE(std::regex_match(fragment, std::regex(c.expected))) << fragment;
    EXPECT_TRUE(url.href().starts_with("https://app.example.test/#")) << url.href();
  }
}

TEST(ZeroMetrics, RoutesAndOrigins) {
  Zero zero = start_zero();
  const std::string local = zero.local_origin();
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    int status;
  };
  // Origins are compared character by character: a trailing slash or an upper-case scheme is
  // refused, and so is a missing header. Each route also refuses the origin that the other
  // accepts.
  const Case cases[] = {
      {zero.prefix, {"Origin: " + PARENT}, 101},
      {zero.prefix, {"Origin: " + local}, 403},
      {zero.prefix, {"Origin: " + PARENT + "/"}, 403},
      {zero.prefix, {}, 403},
      {zero.prefix + "/events", {"Origin: " + local}, 101},
      {zero.prefix + "/events", {"Origin: HTTP://127.0.0.1:" + std::to_string(zero.port)}, 403},
      {zero.prefix + "/events", {"Origin: " + local + "/"}, 403},
      {zero.prefix + "/events", {"Origin: " + PARENT}, 403},
      {zero.prefix + "/events", {}, 403},
  };
  for (const auto& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect(zero.port));
    auto answer = client.upgrade(c.path, c.headers);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "");
    }
  }

  TestClient client;
  ASSERT_TRUE(client.connect(zero.port));
  auto ask = [&](const std::string& method, const std::string& path) {
    return client.request(method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  };
  // Well formed but not the server's token, so the 404 comes from comparing the token and not from
  // its shape.
  const std::string wrong = "/zero/00000000-0000-4000-8000-000000000000";
  for (const auto& path : {wrong, wrong + "/events", wrong + "/frame", zero.prefix + "/", std::string("/zero/")}) {
    auto answer = ask("GET", path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
  for (const auto& path : {zero.prefix, zero.prefix + "/events", zero.prefix + "/frame"}) {
    // The path is right and only the method is wrong, hence 405. It carries neither Origin nor
    // upgrade headers, so the method is judged before those.
    auto answer = ask("POST", path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 405) << path;
  }
  auto frame = ask("GET", zero.prefix + "/frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  // The policy depends on this run: the port in connect-src lets the frame open its socket, and
  // frame-ancestors lets only the launching page embed it.
  EXPECT_EQ(frame->header("content-security-policy"),
            "default-src 'none'; script-src 'self'; connect-src 'self' ws://127.0.0.1:" + std::to_string(zero.port) +
                "; frame-ancestors " + PARENT + "; base-uri 'none'");
  EXPECT_NE(frame->body.find("data-parent=\"" + PARENT + "\""), std::string::npos);
  auto script = ask("GET", "/events.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, asset("events.js"));
  // Not an upgrade: the upgrade rejection comes before the Origin check.
  auto plain = ask("GET", zero.prefix);
  ASSERT_TRUE(plain);
  // This request has no Origin either, so checking the origin first would have given 403.
  EXPECT_EQ(plain->status, 400);
}

TEST(ZeroMetrics, FirstSnapshotAtOnceThenEveryThreeSeconds) {
  auto machine = std::make_shared<FakeMachine>();
  // The machine's own clock stands still unless a test moves it. Without passing time the second
  // sample would have null for cpu instead of 0.0.
  machine->real_clock = true;
  machine->own = figures(1, 0, 1000, 100);
  Zero zero = start_zero(FakeMachine::shared_system(machine));
  const auto start = Clock::now();
  auto page = open_socket(zero);
  auto first = page->read_frame(1000ms);
  ASSERT_TRUE(first);
  EXPECT_LT(seconds_since(start), 1.0);
  // This process alone (no browser), and no earlier sample for cpu.
  EXPECT_EQ(first->payload, R"({"cpu":null,"ram":100,"ram_private":true,"gpu":null,"browser_count":0})");

  auto frame_side = open_socket(zero, true);
  EXPECT_TRUE(frame_side->read_frame(1000ms));
  auto second = page->read_frame(4000ms);
  ASSERT_TRUE(second);
  // Counted from the start, not from the first message: the second socket opened in between must
  // not shift the rhythm.
  EXPECT_NEAR(seconds_since(start), 3.0, 0.5);
  EXPECT_EQ(second->payload, R"({"cpu":0.0,"ram":100,"ram_private":true,"gpu":null,"browser_count":0})");
}

TEST(ZeroMetrics, SlowSampleIsFollowedByTheGridNotABurst) {
  auto machine = std::make_shared<FakeMachine>();
  machine->real_clock = true;
  machine->own = figures(1);
  // Holds up the first sample only, as the fake resets the delay when it is used.
  machine->next_sample_delay = 4000ms;
  Zero zero = start_zero(FakeMachine::shared_system(machine));
  const auto start = Clock::now();
  auto page = open_socket(zero);
  ASSERT_TRUE(page->read_frame(6000ms));
  EXPECT_NEAR(seconds_since(start), 4.0, 0.5);
  // The ticks at 3 s was missed: the next comes at 6 s, not at once.
  EXPECT_FALSE(page->read_frame(1200ms));
  // The silent wait before this ends at about 5.2 s, so two more seconds are enough to include the
  // tick at 6 s.
  ASSERT_TRUE(page->read_frame(2000ms));
  EXPECT_NEAR(seconds_since(start), 6.0, 0.5);
}

TEST(ZeroMetrics, PublishedBrowserIsMeasuredAtTheNextTickWithoutAnExtraMessage) {
  auto machine = std::make_shared<FakeMachine>();
  machine->real_clock = true;
  // Added before the server starts, so no lock is needed yet. The command line names no profile
  // and the machine has none set, so a search finds nothing and the first count is 0.
  machine->add({100, 1, "msedge.exe", "msedge.exe", figures(1000)});
  machine->add({101, 100, "msedge.exe", "msedge.exe --type=renderer", figures(1001)});
  Zero zero = start_zero(FakeMachine::shared_system(machine));
  auto page = open_socket(zero);
  EXPECT_EQ(snapshot_of(page->read_frame())["browser_count"], 0);
  const auto published = Clock::now();
  zero.handle->publish(Browser{100, 1000});
  auto next = page->read_frame(4000ms);
  // Publishing alone sends nothing. The new target shows only with the next regular sample, about
  // 3 s after the first.
  EXPECT_GT(seconds_since(published), 1.5);
  EXPECT_EQ(snapshot_of(next)["browser_count"], 2);

  // A socket opened after the publication starts with that value; its
  // first wait for a change ends at once and sends nothing more.
  auto late = open_socket(zero, true);
  EXPECT_EQ(snapshot_of(late->read_frame())["browser_count"], 2);
  // The wait is kept shorter than the 3 s to the next tick, so a frame arriving here could only be
  // a repeat of the value already sent.
  EXPECT_FALSE(late->read_frame(1500ms));
}

TEST(ZeroMetrics, AnythingButPingEndsTheSocketWithoutClose) {
  Zero zero = start_zero();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The numbers are WebSocket opcodes: 1 text, 2 binary, 8 close, 9 ping. The content does not
  // matter, as even an empty message ends the socket, and a ping may carry no more than 64 bytes.
  const Case cases[] = {
      {"empty text", TestClient::frame(1, "")},
      {"text", TestClient::frame(1, "stop")},
      {"binary", TestClient::frame(2, "x")},
      {"close", TestClient::frame(8, "\x03\xe8")},
      {"65-byte message", TestClient::frame(2, std::string(65, 'a'))},
      {"65-byte ping", TestClient::frame(9, std::string(65, 'p'))},
  };
  for (const auto& c : cases) {
    auto socket = open_socket(zero);
    // Takes the first snapshot off the socket, so that what follows is the reaction to the bytes
    // sent.
    ASSERT_TRUE(socket->read_frame()) << c.what;
    socket->send(c.bytes);
    EXPECT_TRUE(socket->ends_without_close()) << c.what;
  }
  auto socket = open_socket(zero);
  ASSERT_TRUE(socket->read_frame());
  // The longest ping that is answered; the pong must return the same 64 bytes.
  socket->send(TestClient::frame(9, std::string(64, 'p')));
  auto pong = socket->read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, std::string(64, 'p'));
  socket->send(TestClient::frame(10, "unasked"));
  auto next = socket->read_frame(4000ms);
  ASSERT_TRUE(next);
  // The unrequested pong neither ended the socket nor drew an answer: the next frame is an
  // ordinary snapshot.
  EXPECT_EQ(next->opcode, 1);
}

TEST(ZeroMetrics, DroppingTheHandleEndsEverySocketAndTheServer) {
  Zero zero = start_zero();
  auto page = open_socket(zero);
  auto frame = open_socket(zero, true);
  ASSERT_TRUE(page->read_frame());
  ASSERT_TRUE(frame->read_frame());
  // Both sockets are open and have had their first message, so their end can only come from this.
  zero.handle.reset();
  EXPECT_TRUE(page->ends_without_close());
  EXPECT_TRUE(frame->ends_without_close());
  // The listener goes with the thread: nothing answers on the port.
  bool listening = true;
  // The listener may close a little after the handle is gone, so the port is tried every 10 ms for
  // up to 3 s, with a new client each time, until a connection fails.
  for (auto deadline = Clock::now() + 3s; listening && Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    TestClient probe;
    listening = probe.connect(zero.port);
  }
  EXPECT_FALSE(listening);
}

TEST(ZeroMetrics, SocketsOpenedAndClosedInRoundsLeaveTheHeapFlat) {
  if (!test::heap_bytes()) GTEST_SKIP() << "the heap's figures come from the sanitizer's allocator";
  auto machine = std::make_shared<FakeMachine>();
  machine->real_clock = true;
  machine->own = figures(1);
  Zero zero = start_zero(FakeMachine::shared_system(machine));
  constexpr size_t ROUNDS = 5, SOCKETS = 40;
  auto round = [&] {
    std::vector<std::unique_ptr<TestClient>> sockets;
    for (size_t i = 0; i < SOCKETS; ++i) {
      sockets.push_back(open_socket(zero, i % 2 == 1));
      EXPECT_TRUE(sockets.back()->read_frame());
    }
    // Half end by a message from the page, half by the connection's close.
    for (size_t i = 0; i < SOCKETS; i += 2) sockets[i]->send(TestClient::frame(1, "bye"));
  };
  auto heap = [] { return *test::heap_bytes(); };
  // The first round makes what lives as long as the server.
  round();
  std::this_thread::sleep_for(500ms);
  const size_t before = heap();
  for (size_t r = 1; r < ROUNDS; ++r) round();
  // A socket that lingered would hold its connection, reader and sampler:
  // far more than this share of a kilobyte each.
  const size_t tolerance = (ROUNDS - 1) * SOCKETS * 1024;
  size_t after = heap();
  for (auto deadline = Clock::now() + 5s; after > before + tolerance && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    after = heap();
  }
  EXPECT_LE(after, before + tolerance) << "grew by " << (after - before) / ((ROUNDS - 1) * SOCKETS)
                                       << " bytes per socket";
}

}  // namespace
}  // namespace vantro
