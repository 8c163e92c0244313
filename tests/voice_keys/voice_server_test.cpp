#include "voice_keys/voice_server.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"
#include "net/loopback_test_client.hpp"

namespace vantro {
namespace {

using test::Frame;
using test::TestClient;
using namespace std::chrono_literals;

// The origin of the launch URL built in SetUp. The server compares it byte for byte, so it has no
// trailing slash.
const std::string WEB = "https://app.example.test";

// The state of the default keys, both registered.
VoiceKeysState default_keys_state() {
  VoiceKeysState state;
  state.mute_registered = true;
  state.mute_modifiers = 6;
  state.mute_key = 0x74;
  state.deafen_registered = true;
  state.deafen_modifiers = 6;
  state.deafen_key = 0x73;
  return state;
}

// Pins the text byte for byte: no spaces, members in alphabetical order, and null rather than a
// missing member where there is no key or label.
TEST(VoiceStateJson, ExactText) {
  VoiceKeysState state = default_keys_state();
  EXPECT_EQ(voice_state_json(state),
            R"({"beat":0,"deafen":0,"deafenLabel":"Ctrl+Shift+F4","held":false,"mute":0,)"
            R"("muteLabel":"Ctrl+Shift+F5","open":0,"ptt":null,"pttLabel":null})");

  state.mute_registered = false;  // a key that did not register has no label
  state.ptt = 0xDC;
  state.held = true;
  state.beat = 65535;
  state.mute = 7;
  state.deafen = 12;
  state.open = 3;
  // Modifier 1 is Alt and key 0x7C is F13, which gives "Alt+F13"; the defaults' 6 is Ctrl+Shift.
  state.deafen_modifiers = 1;
  state.deafen_key = 0x7C;
  EXPECT_EQ(voice_state_json(state),
            R"({"beat":65535,"deafen":12,"deafenLabel":"Alt+F13","held":true,"mute":7,)"
            R"("muteLabel":null,"open":3,"ptt":220,"pttLabel":"\\"})");

  // A key with no voice name still shows its code.
  state.ptt = 0x0D;
  EXPECT_NE(voice_state_json(state).find(R"("ptt":13,"pttLabel":null})"), std::string::npos);
}

// A command must hold the key and nothing else. Unlike the preferences file, an unknown member
// makes it invalid, and so do a repeated member, a fraction, a string and null. Zero is the one
// way to clear the key. A code must also have a voice name, so 13 and 123 are refused although
// they are in range.
TEST(VoiceCommand, Table) {
  struct Case {
    const char* text;
    // Two optionals are nested here: an empty outer one means invalid, a filled outer one with an
    // empty inner one means clear, and both filled means set that key.
    std::optional<PttKeyItem> result;  // none: invalid
  };
  const Case cases[] = {
      {R"({"ptt":70})", PttKeyItem(70)},
      {R"({"ptt": 0})", PttKeyItem()},
      {"[70]", PttKeyItem(70)},
      {"[0]", PttKeyItem()},
      {" {\"ptt\":4}\r\n\t ", PttKeyItem(4)},
      {R"({"ptt":220})", PttKeyItem(0xDC)},
      {R"({"ptt":13})", std::nullopt},
      {R"({"ptt":123})", std::nullopt},
      {R"({"ptt":70,"x":1})", std::nullopt},
      {R"({"x":1,"ptt":70})", std::nullopt},
      {R"({"ptt":70,"ptt":70})", std::nullopt},
      {"[70,1]", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"({"ptt":-70})", std::nullopt},
      {R"({"ptt":70000})", std::nullopt},
      {R"({"ptt":70.0})", std::nullopt},
      {R"({"ptt":"70"})", std::nullopt},
      {R"({"ptt":null})", std::nullopt},
      {R"({"ptt":70} x)", std::nullopt},
      {"70", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const VoiceCommand command = parse_voice_command(c.text);
    if (!c.result) {
      EXPECT_TRUE(std::holds_alternative<VoiceInvalid>(command)) << c.text;
    } else if (!c.result->has_value()) {
      EXPECT_TRUE(std::holds_alternative<VoiceClear>(command)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<VoiceSetKey>(command)) << c.text;
      EXPECT_EQ(std::get<VoiceSetKey>(command).key, **c.result) << c.text;
    }
  }
}

// Records what the server posts to the main window. The record is shared
// with the poster: a socket's release posts after it has lowered the count
// that the fixture waits for, so a post can still run while the fixture goes.
class Posts {
 public:
  Posts() {
    set_main_window_poster([record = record_](uint32_t message) {
      std::lock_guard lock(record->mutex);
      record->messages.push_back(message);
      return true;
    });
  }
  ~Posts() { set_main_window_poster(nullptr); }
  size_t count(uint32_t message) {
    std::lock_guard lock(record_->mutex);
    return static_cast<size_t>(std::count(record_->messages.begin(), record_->messages.end(), message));
  }

 private:
  struct Record {
    std::mutex mutex;
    std::vector<uint32_t> messages;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Tests the condition before the deadline, so a condition that already holds returns at once, even
// with a limit of zero. The condition is called again and again, every 2 ms or so, and must bear
// repetition.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The address of the server is known only from the launch URL: starting it turns the fragment
// "join=abc" into "join=abc&voicePort=...&voiceToken=...", and SetUp reads both values back.
class VoiceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const VoiceKeysState initial = default_keys_state();
    LaunchUrl url("https", "app.example.test", std::nullopt);
    url.set_fragment("join=abc");
    auto started = start_voice_server(url, initial);
    ASSERT_TRUE(started);
    server_.emplace(std::move(*started));
    std::smatch m;
    // Copied into a member first because the match results hold iterators into the string, which
    // must outlive them.
    fragment_ = std::string(url.fragment().value_or(""));
    // The whole fragment has to match, so this also proves that the existing join part stays in
    // front and nothing follows the 36-character token.
    ASSERT_TRUE(std::regex_match(fragment_, m, std::regex("join=abc&voicePort=(\\d+)&voiceToken=([0-9a-f-]{36})")))
        << fragment_;
    port_ = static_cast<uint16_t>(std::stoi(m[1]));
    base_ = "/voice/" + std::string(m[2]);
  }
  void TearDown() override {
    // Ends the server while posts_ still exists, then waits, since sockets close on their own time
    // and a leftover would spoil the counts of the next test.
    server_.reset();
    // Every socket of the test has been released again.
    EXPECT_TRUE(wait_for([] { return VOICE_SOCKETS.load() == 0; }));
  }

  std::string local_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<TestClient> open(const std::string& path, const std::string& origin) {
    auto client = std::make_unique<TestClient>();
    // EXPECT is used because ASSERT returns without a value, which this function's return type
    // does not allow.
    EXPECT_TRUE(client->connect(port_));
    auto answer = client->upgrade(path, {"Origin: " + origin});
    EXPECT_TRUE(answer && answer->status == 101);
    return client;
  }
  // The two kinds of socket differ in path and required origin: a page uses the bare token path
  // with the web origin, a frame uses /events with the server's own origin.
  std::unique_ptr<TestClient> page() { return open(base_, WEB); }
  std::unique_ptr<TestClient> frame() { return open(base_ + "/events", local_origin()); }

  VoiceKeysState current() const {
    // A fresh local counter, so reading here takes no update away from a socket.
    uint64_t seen = 0;
    return server_->state.slot()->read(seen);
  }

  Posts posts_;
  std::optional<VoiceServer> server_;
  std::string fragment_;
  uint16_t port_ = 0;
  std::string base_;
};

// Gives a missing frame a visible text, which lets one string comparison cover both "nothing came"
// and "wrong text". Opcode 1 is a text frame.
std::string text_of(const std::optional<Frame>& frame) {
  if (!frame) return "<none>";
  EXPECT_EQ(frame->opcode, 1);
  return frame->payload;
}

TEST_F(VoiceServerTest, FirstMessageIsTheCurrentStateThenEveryChange) {
  auto socket = page();
  EXPECT_EQ(text_of(socket->read_frame()), voice_state_json(current()));
  // After the first state the socket must stay silent until something is published.
  EXPECT_EQ(text_of(socket->read_frame(100ms)), "<none>");
  EXPECT_EQ(VOICE_SOCKETS.load(), 1u);
  EXPECT_EQ(posts_.count(WM_APP_PAGE_COUNT), 1u);

  auto relay = frame();
  EXPECT_EQ(text_of(relay->read_frame()), voice_state_json(current()));
  // Both sockets are read before the next change, so each step is seen as a message of its own and
  // no two changes can merge into one.
  for (int i = 1; i <= 20; ++i) {
    server_->state.modify([](VoiceKeysState& s) { ++s.mute; });
    EXPECT_EQ(text_of(socket->read_frame()), voice_state_json(current())) << i;
    EXPECT_EQ(text_of(relay->read_frame()), voice_state_json(current())) << i;
  }
  EXPECT_EQ(current().mute, 20);
  // A publication that changes nothing is sent again.
  server_->state.modify([](VoiceKeysState&) {});
  EXPECT_EQ(text_of(socket->read_frame()), voice_state_json(current()));
}

TEST_F(VoiceServerTest, OriginsAndRoutes) {
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {base_, {"Origin: " + WEB}, 101},
      {base_, {"Origin: " + local_origin()}, 403},
      {base_, {}, 403},
      {base_, {"Origin: " + WEB + "/"}, 403},
      {base_, {"Origin: https://APP.example.test"}, 403},
      {base_, {"Origin: " + WEB, "Origin: https://other.test"}, 101},
      {base_, {"Origin: https://other.test", "Origin: " + WEB}, 403},
      {base_ + "/events", {"Origin: " + local_origin()}, 101},
      {base_ + "/events", {"Origin: " + WEB}, 403},
      {"/voice/00000000-0000-4000-8000-000000000000", {"Origin: " + WEB}, 404},
      {base_ + "/", {"Origin: " + WEB}, 404},
  };
  for (const Case& c : cases) {
    TestClient client;
    ASSERT_TRUE(client.connect(port_));
    auto answer = client.upgrade(c.path, c.headers);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
    if (c.status == 403) {
      EXPECT_TRUE(answer->body.empty());
    }
  }
  TestClient frame_page;
  ASSERT_TRUE(frame_page.connect(port_));
  auto answer = frame_page.request("GET " + base_ + "/frame HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->header("content-security-policy").value_or("").find("frame-ancestors " + WEB),
            std::string::npos);
  TestClient script;
  ASSERT_TRUE(script.connect(port_));
  EXPECT_EQ(script.request("GET /events.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")->status, 200);
  // Refused upgrades were never counted.
  EXPECT_TRUE(wait_for([] { return VOICE_SOCKETS.load() == 0; }));
}

TEST_F(VoiceServerTest, PushToTalkKeysReachTheChannelInOrder) {
  auto first = page();
  auto second = frame();
  (void)first->read_frame();
  (void)second->read_frame();
  first->send(TestClient::frame(1, R"({"ptt":70})"));
  second->send(TestClient::frame(1, "[65]"));
  first->send(TestClient::frame(1, R"({"ptt":0} )"));
  // Three posts mean that three items are already queued, which matters because try_receive below
  // does not wait.
  ASSERT_TRUE(wait_for([&] { return posts_.count(WM_APP_VOICE_COMMAND) == 3; }));
  std::vector<PttKeyItem> items;
  while (auto item = server_->ptt_keys.try_receive()) items.push_back(*item);
  ASSERT_EQ(items.size(), 3u);
  // The two sockets race; each socket's own keys keep their order.
  EXPECT_NE(std::find(items.begin(), items.end(), PttKeyItem(65)), items.end());
  auto f = std::find(items.begin(), items.end(), PttKeyItem(70));
  auto clear = std::find(items.begin(), items.end(), PttKeyItem());
  ASSERT_NE(f, items.end());
  // Compares positions in the list: 70, 65, empty and 65, 70, empty both pass, but the clear may
  // not overtake the 70 sent before it on the same socket.
  EXPECT_LT(f, clear);
  // Both sockets are still open.
  server_->state.modify([](VoiceKeysState& s) { s.ptt = 65; });
  EXPECT_EQ(text_of(first->read_frame()), voice_state_json(current()));
  EXPECT_EQ(text_of(second->read_frame()), voice_state_json(current()));
}

TEST_F(VoiceServerTest, AnythingElseEndsTheSocketAndQueuesNothing) {
  // Besides invalid commands the list holds a binary frame (opcode 2), a text one byte too long,
  // and a close frame (opcode 8) whose bytes 03 E8 are status 1000. The JSON is 10 characters, so
  // 65 - 10 = 55 spaces bring it to 65 bytes.
  const std::string cases[] = {
      TestClient::frame(1, R"({"ptt":13})"),
      TestClient::frame(1, R"({"ptt":70,"x":1})"),
      TestClient::frame(1, "[70,1]"),
      TestClient::frame(1, "{}"),
      TestClient::frame(1, R"({"ptt":-1})"),
      TestClient::frame(1, R"({"ptt":70000})"),
      TestClient::frame(2, R"({"ptt":70})"),
      TestClient::frame(1, R"({"ptt":70})" + std::string(65 - 10, ' ')),
      TestClient::frame(8, "\x03\xe8"),
  };
  // Each case needs its own socket, because the server drops the socket without sending a close
  // frame.
  for (const std::string& bytes : cases) {
    auto socket = page();
    (void)socket->read_frame();
    socket->send(bytes);
    EXPECT_TRUE(socket->ends_without_close());
  }
  EXPECT_EQ(posts_.count(WM_APP_VOICE_COMMAND), 0u);
  EXPECT_FALSE(server_->ptt_keys.try_receive());
  // 64 bytes are still accepted.
  auto socket = page();
  (void)socket->read_frame();
  // Ten characters and 54 spaces make 64 bytes, the longest text accepted.
  socket->send(TestClient::frame(1, R"({"ptt":70})" + std::string(64 - 10, ' ')));
  ASSERT_TRUE(wait_for([&] { return posts_.count(WM_APP_VOICE_COMMAND) == 1; }));
  EXPECT_EQ(server_->ptt_keys.try_receive(), std::optional<PttKeyItem>(PttKeyItem(70)));
  // A ping is answered and keeps the socket.
  socket->send(TestClient::frame(9, "hi"));
  auto pong = socket->read_frame();
  ASSERT_TRUE(pong);
  // Opcode 10 is the pong that answers opcode 9.
  EXPECT_EQ(pong->opcode, 10);
}

// The receiver is moved into a local that dies at its closing brace. The server finds out when it
// tries to queue the next key, so it is the text that ends the socket, and no message is posted
// for an item nobody can receive.
TEST_F(VoiceServerTest, GoneReceiverEndsTheSocketOnItsNextText) {
  auto socket = page();
  (void)socket->read_frame();
  { ChannelReceiver<PttKeyItem> gone(std::move(server_->ptt_keys)); }
  socket->send(TestClient::frame(1, R"({"ptt":70})"));
  EXPECT_TRUE(socket->ends_without_close());
  EXPECT_EQ(posts_.count(WM_APP_VOICE_COMMAND), 0u);
}

// Destroying the state handle is the signal to stop: it ends the open sockets first and the
// listening port after them.
TEST_F(VoiceServerTest, ClosingTheSlotEndsEverySocketAndTheServer) {
  auto a = page();
  auto b = frame();
  // Waits until both sockets are counted, so that the later zero means they ended and not that
  // they had yet to start.
  ASSERT_TRUE(wait_for([] { return VOICE_SOCKETS.load() == 2; }));
  const auto before = VoiceIdleSince::Clock::now();
  { LinkHandle<VoiceKeysState> closing(std::move(server_->state)); }
  EXPECT_TRUE(a->ends_without_close());
  EXPECT_TRUE(b->ends_without_close());
  ASSERT_TRUE(wait_for([] { return VOICE_SOCKETS.load() == 0; }));
  // Two opens and two ends, each posted.
  EXPECT_TRUE(wait_for([&] { return posts_.count(WM_APP_PAGE_COUNT) == 4; }));
  auto since = VOICE_IDLE_SINCE.get();
  ASSERT_TRUE(since);
  // The idle time must date from the end of the last socket, so it cannot lie before the moment
  // taken ahead of closing.
  EXPECT_GE(*since, before);
  // The port closes a little later than the sockets, so a new client tries again on each round
  // until it is refused.
  ASSERT_TRUE(wait_for([&] {
    TestClient refused;
    return !refused.connect(port_);
  }));
}

}  // namespace
}  // namespace vantro
