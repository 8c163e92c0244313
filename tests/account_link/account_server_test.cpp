/*
 * Drives a running account link over loopback HTTP and WebSocket: the command route, the frame
 * script, the sockets that count open pages, the update upload and the key route. The fixture
 * starts the link and takes port and token from the URL fragment; the requests of the tests are
 * built from these. A page opening or closing changes OPEN_PAGES and posts a message, which the
 * fixture counts. Key requests travel through a published queue to FakeUi, which stands in for the
 * UI thread. The counter, the poster and the queue are shared by the whole process, so a test has
 * to leave them as it found them.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "account_link/account_link.hpp"
#include "account_link/account_link_fixture.hpp"
#include "net/loopback_test_client.hpp"
#include "account_link/account_keys.hpp"
#include "base/assets.hpp"
#include "base/sha256.hpp"
#include "base/key_channel.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

using test::TestClient;
using namespace std::chrono_literals;

// A running account link of a test, with the port and paths from its keys.
class AccountServer : public test::AccountFolder {
 protected:
  void SetUp() override {
    AccountFolder::SetUp();
    posts_ = 0;
    // Installed before the link starts, so that no announcement is missed. The lambda holds
    // `this`, hence TearDown must remove it before the fixture goes. It may run on another thread
    // than the test, which is why the counter is atomic.
    set_main_window_poster([this](uint32_t message) {
      if (message == WM_APP_PAGE_COUNT) posts_.fetch_add(1);
      return true;
    });
    LaunchUrl url("https", "chat.example", std::nullopt);
    auto started = start_account_link(url);
    ASSERT_TRUE(started.ok());
    // The link lives as long as this handle, so it is moved out of the local result into the
    // fixture.
    handle_.emplace(std::move(started).value());
    std::string fragment(*url.fragment());
    // Returns the text between "key=" and the next '&', or up to the end for the last key. The key
    // has to be present in the fragment.
    auto value = [&](const std::string& key) {
      size_t at = fragment.find(key + "=") + key.size() + 1;
      return fragment.substr(at, fragment.find('&', at) - at);
    };
    port_ = static_cast<uint16_t>(std::stoi(value("accountPort")));
    base_path_ = "/account/" + value("accountToken");
    local_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    // The order matters: dropping the handle ends the open sockets, the wait lets their count fall
    // to zero, and the pause lets the last message through. Only then can the poster go, since the
    // messages still reach this object through it.
    handle_.reset();
    wait_for([] { return OPEN_PAGES.load() == 0; });
    std::this_thread::sleep_for(50ms);  // the last announcement follows the count
    set_main_window_poster(nullptr);
    AccountFolder::TearDown();
  }

  // Headers are given as whole lines, so a test can repeat one, choose their order or leave one
  // out. With a `wait` of zero the client's own read limit applies; a longer one is for answers
  // that are held back on purpose.
  std::optional<test::HttpAnswer> post(const std::string& path, const std::vector<std::string>& headers,
                                       const std::string& body, std::chrono::milliseconds wait = 0ms) {
    std::string text = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n";
    for (auto& h : headers) text += h + "\r\n";
    TestClient client;
    if (!client.connect(port_)) return std::nullopt;
    client.send(text + "\r\n" + body);
    // A slow answer: wait for its first bytes longer than the client would.
    if (wait > 0ms && client.fill(wait) != TestClient::Read::data) return std::nullopt;
    return client.read_answer();
  }

  // Tests the condition before the deadline, so one that already holds succeeds without a pause.
  // It then polls in steps of 5 ms and returns false once the limit has passed, leaving it to the
  // caller to judge that.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Optional so that a test can drop the link early; the reset in TearDown then does nothing.
  std::optional<AccountLinkHandle> handle_;
  uint16_t port_ = 0;
  std::string base_path_;
  std::string local_;
  std::atomic<int> posts_{0};
};

TEST_F(AccountServer, CommandRouteReadsTheBodyBeforeTheOrigin) {
  const std::string json = "Content-Type: application/json";
  const std::string origin = "Origin: " + local_;
  const std::string read = R"({"type":"read"})";
  // Faults of the body are reported even to a foreign origin: wrong content type 415, 1025 bytes
  // 413, trailing text 400, unknown command 422. Only a command that can be read gets as far as
  // the 403. The origin is compared as exact text, so a trailing slash, an upper-case scheme, null
  // and a missing header fail alike. If the header comes twice, the first one decides. The token
  // "abc" passes the reader and the origin and fails when the command is carried out, hence 500
  // and not 422.
  const struct {
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {{json, origin}, read, 200, R"({"token":null})"},
      {{"Content-Type: application/json; charset=utf-8", origin, "Origin: http://other"}, read, 200,
       R"({"token":null})"},
      {{"Content-Type: text/plain", "Origin: https://chat.example"}, read, 415, ""},
      {{origin}, read, 415, ""},
      {{json, "Origin: https://chat.example"}, std::string(1025, ' '), 413, ""},
      {{json, "Origin: https://chat.example"}, read + " x", 400, ""},
      {{json, "Origin: https://chat.example"}, R"({"type":"Read"})", 422, ""},
      {{json, origin}, R"({"type":"remember","token":"abc"})", 500, ""},
      {{json, "Origin: " + local_ + "/"}, read, 403, ""},
      {{json, "Origin: HTTP://127.0.0.1:" + std::to_string(port_)}, read, 403, ""},
      {{json, "Origin: null"}, read, 403, ""},
      {{json, "Origin: https://chat.example"}, read, 403, ""},
      {{json}, read, 403, ""},
      {{json, "Origin: https://chat.example", origin}, read, 403, ""},
  };
  for (const auto& c : cases) {
    auto answer = post(base_path_, c.headers, c.body);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(answer->status, c.status) << c.headers[0] << " " << c.body.substr(0, 40);
    // The answer text is compared for status 200; for 403 and 500 the block below requires an
    // empty body, and for the remaining codes the status alone is pinned.
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.answer);
      EXPECT_EQ(answer->header("content-type"), "application/json");
      EXPECT_EQ(answer->header("cache-control"), "no-store");
    }
    if (c.status == 403 || c.status == 500) {
      EXPECT_EQ(answer->body, "");
      EXPECT_FALSE(answer->header("content-type"));
    }
  }
}

TEST_F(AccountServer, ServesTheFrameScriptWithoutToken) {
  TestClient client;
  ASSERT_TRUE(client.connect(port_));
  // Neither a token in the path nor an Origin header is sent, and the script has to be served all
  // the same.
  auto answer = client.request("GET /account-frame.js HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("content-type"), "application/javascript");
  EXPECT_EQ(answer->header("cache-control"), "no-store");
  EXPECT_EQ(answer->body, asset("account-frame.js"));
  // The body equals the asset byte for byte; this line also requires that the asset keeps its CRLF
  // line ends.
  EXPECT_NE(answer->body.find("\r\n"), std::string::npos);
  // Sent on the same connection, so the first answer must have left it open. The path exists for
  // POST, which is why a GET gives 405.
  auto wrong = client.request("GET " + base_path_ + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
}

TEST_F(AccountServer, AliveSocketsAreCountedWhileOpen) {
  // The counter is shared by the process, so the checks compare with this starting value and not
  // with fixed numbers.
  const size_t before = OPEN_PAGES.load();
  {
    // The right token with a foreign origin: the upgrade is refused with a plain 403, and such a
    // connection must neither count as a page nor be announced.
    TestClient foreign;
    ASSERT_TRUE(foreign.connect(port_));
    auto refused = foreign.upgrade(base_path_ + "/alive", {"Origin: https://chat.example"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, "");
  }
  EXPECT_EQ(posts_.load(), 0);

  TestClient page;
  ASSERT_TRUE(page.connect(port_));
  auto opened = page.upgrade(base_path_ + "/alive", {"Origin: " + local_});
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->status, 101);
  // The count may rise shortly after the 101 has arrived, and the message follows the count, so
  // both are waited for.
  ASSERT_TRUE(wait_for([&] { return OPEN_PAGES.load() == before + 1; }));
  EXPECT_TRUE(wait_for([&] { return posts_.load() == 1; }));
  // Opcode 1 is text, 9 is a ping and 2 is binary. This text is exactly 16 bytes long and is
  // tolerated, while the 17 bytes sent further down end the connection, without a close frame.
  page.send(TestClient::frame(1, "sixteen bytes ok"));
  page.send(TestClient::frame(9, "ping"));
  // That nothing happens cannot be waited for, so the server gets 100 ms in which a wrong
  // disconnect would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(OPEN_PAGES.load(), before + 1);
  page.send(TestClient::frame(2, std::string(17, 'x')));
  EXPECT_TRUE(page.ends_without_close());
  ASSERT_TRUE(wait_for([&] { return OPEN_PAGES.load() == before; }));
  // Two messages in all: one for the page opening and one for its end.
  EXPECT_TRUE(wait_for([&] { return posts_.load() == 2; }));
}

TEST_F(AccountServer, DroppingTheHandleReleasesEveryOpenPage) {
  const size_t before = OPEN_PAGES.load();
  TestClient first, second;
  for (TestClient* page : {&first, &second}) {
    ASSERT_TRUE(page->connect(port_));
    auto opened = page->upgrade(base_path_ + "/alive", {"Origin: " + local_});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 101);
  }
  ASSERT_TRUE(wait_for([&] { return OPEN_PAGES.load() == before + 2; }));
  EXPECT_TRUE(wait_for([&] { return posts_.load() == 2; }));
  // Taken after both openings were announced, so the two further messages can be put down to the
  // two pages that end.
  const int posted = posts_.load();
  // The clients are still connected here; dropping the handle has to end their sockets from the
  // server's side, and they see the connection end without a close frame.
  handle_.reset();
  ASSERT_TRUE(wait_for([&] { return OPEN_PAGES.load() == before; }));
  EXPECT_TRUE(wait_for([&] { return posts_.load() == posted + 2; }));
  EXPECT_TRUE(first.ends_without_close());
  EXPECT_TRUE(second.ends_without_close());
}

TEST_F(AccountServer, UpdateRouteKeepsTheFile) {
#ifdef _WIN32
  // Each kept file starts Explorer; the end-to-end test puts a stand-in
  // there, this one would start the real one.
  GTEST_SKIP() << "runs end to end under Wine";
#endif
  // USERPROFILE is pointed at the temporary folder, so its "Downloads" receives the files; the
  // saved value is put back at the end.
  const auto saved = environment_variable(L"USERPROFILE");
#ifdef _WIN32
  SetEnvironmentVariableW(L"USERPROFILE", path_to_wide(base_).c_str());
#else
  setenv("USERPROFILE", base_.c_str(), 1);
#endif
  std::filesystem::create_directory(base_ / "Downloads");
  // 2 << 20 is 2 MiB, so with the two leading letters the body has 2097154 bytes. That is far
  // above what the command route accepts, and this route needs a limit of its own.
  const std::string body = "MZ" + std::string(2 << 20, 'x');
  const std::string sha = to_hex(sha256(body));
  const std::string path = base_path_ + "/update?name=VantroChat-0.11.0-Setup.exe&sha256=" + sha;
  const std::string origin = "Origin: " + local_;

  auto kept = post(path, {origin}, body);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200);
  EXPECT_EQ(kept->body, R"({"file":"VantroChat-0.11.0-Setup.exe","folder":"Downloads"})");
  EXPECT_EQ(kept->header("cache-control"), "no-store");
  // The query parameters come in the other order here. The name is the same but the bytes differ,
  // so the file is kept beside the first one, with " (2)" in its name.
  auto other = post(base_path_ + "/update?sha256=" + to_hex(sha256("MZ")) + "&name=VantroChat-0.11.0-Setup.exe",
                    {origin}, "MZ");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, R"({"file":"VantroChat-0.11.0-Setup (2).exe","folder":"Downloads"})");

  // A query that is missing or repeats a name gives 400. A sound query from a foreign origin gives
  // 403. With the right origin, a version of two parts or a digest that does not fit the bytes
  // gives 422. In the last row the digest belongs to the large body while "MZ" is sent.
  const struct {
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      {base_path_ + "/update", {origin}, "MZ", 400},
      {base_path_ + "/update?name=VantroChat-0.11.0-Setup.exe&sha256=a&name=x", {origin}, "MZ", 400},
      {path, {"Origin: https://chat.example"}, body, 403},
      {base_path_ + "/update?name=VantroChat-0.11-Setup.exe&sha256=" + sha, {origin}, body, 422},
      {base_path_ + "/update?name=VantroChat-0.11.0-Setup.exe&sha256=" + sha, {origin}, "MZ", 422},
  };
  for (const auto& c : cases) {
    auto answer = post(c.target, c.headers, c.body);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    if (c.status != 400) {
      EXPECT_EQ(answer->body, "");
    }
  }
  // Over the limit by its declared length: refused unread.
  TestClient client;
  ASSERT_TRUE(client.connect(port_));
  // 134217729 is 128 MiB plus one byte. No body follows the header, so a server that waited for
  // the bytes would not answer at all.
  auto over = client.request("POST " + path + " HTTP/1.1\r\nHost: x\r\n" + origin +
                             "\r\nContent-Length: 134217729\r\n\r\n");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
#ifdef _WIN32
  SetEnvironmentVariableW(L"USERPROFILE", saved ? saved->c_str() : nullptr);
#else
  if (saved) setenv("USERPROFILE", wide_to_utf8(*saved).c_str(), 1); else unsetenv("USERPROFILE");
#endif
}

// Text that is not JSON and a command that is refused both give an empty result; the reason text
// is dropped, as the table below compares values alone.
std::optional<KeyCommand> read_keys(std::string_view text) {
  auto document = parse_json_members(text);
  if (!document) return std::nullopt;
  std::string why;
  return deserialize_key_command(*document, why);
}

// `key` ends at 65535 and `modifiers` at 4294967295; 70000 and 4294967296 are refused, not cut
// down. Numbers must be written as integers, so 70.0 and 1e2 fail although they are whole. Unknown
// members are ignored for read and restore but refused for set. The array form takes the values by
// position, as in ["set","echo",118,6], and needs exactly the right length.
TEST(KeyCommandReader, ShapesTypesAndRanges) {
  const struct {
    std::string_view text;
    std::optional<KeyCommand> expected;
  } cases[] = {
      {R"({"op":"read","extra":[1],"extra":{"a":1,"a":2}})", KeyCommandRead{}},
      {R"({"op":"restore","x":null})", KeyCommandRestore{}},
      {R"({"op":"set","action":"clutch","key":65,"modifiers":3})", KeyCommandSet{"clutch", 65, 3}},
      {R"({"modifiers":4294967295,"key":65535,"action":"","op":"set"})", KeyCommandSet{"", 65535, 4294967295u}},
      {R"({"op":"set","action":"mute","key":70000,"modifiers":3})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65,"modifiers":4294967296})", std::nullopt},
      {R"({"op":"set","action":"mute","key":70.0,"modifiers":3})", std::nullopt},
      {R"({"op":"set","action":"mute","key":1e2,"modifiers":3})", std::nullopt},
      {R"({"op":"set","action":"mute","key":-1,"modifiers":3})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65,"modifiers":"3"})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65,"modifiers":null})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65,"modifiers":3,"x":1})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65,"key":65,"modifiers":3})", std::nullopt},
      {R"({"op":"set","action":"mute","key":65})", std::nullopt},
      {R"({"op":"read","op":"read"})", std::nullopt},
      {R"({"op":"Set"})", std::nullopt},
      {R"({"op":"READ"})", std::nullopt},
      {R"({"op":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["read"])", KeyCommandRead{}},
      {R"(["restore"])", KeyCommandRestore{}},
      {R"(["set","echo",118,6])", KeyCommandSet{"echo", 118, 6}},
      {R"(["set","echo",118])", std::nullopt},
      {R"(["read",1])", std::nullopt},
      {R"("read")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_keys(c.text), c.expected) << c.text;
}

// The UI side of the key channel in a test: every request gets `answer`
// (none: the reply is dropped unanswered), or is kept unanswered (`stall`).
class FakeUi {
 public:
  enum class Mode { answer, drop, stall };
  // The queue is published before the thread starts; a request sent in between waits in the
  // channel until the first drain. The receiver moves into the thread, which alone reads from it.
  explicit FakeUi(Mode mode, std::optional<KeyReply> answer = std::nullopt)
      : mode_(mode), answer_(std::move(answer)) {
    auto [sender, receiver] = make_channel<KeyRequest>();
    set_key_request_queue(std::move(sender));
    thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
      while (!stop_) {
        for (auto& request : receiver.drain()) {
          // Counted before the reply is sent, so a test that has its answer also sees the request
          // in handled().
          ++handled_;
          // Mode::answer needs an answer given to the constructor, as it is dereferenced here. In
          // drop mode nothing is sent, and the request is destroyed with its batch, which the
          // waiting route notices.
          if (mode_ == Mode::answer) request.reply.send(*answer_);
          // Keeping the request keeps its reply end alive, so the route sees neither an answer nor
          // a drop and has to run into its own time limit.
          if (mode_ == Mode::stall) stalled_.push_back(std::move(request));
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~FakeUi() {
    // The queue is withdrawn first so that no new request can arrive; then the thread is stopped
    // and joined, because it uses the members of this object.
    set_key_request_queue(std::nullopt);
    stop_ = true;
    thread_.join();
  }
  int handled() const { return handled_.load(); }

 private:
  Mode mode_;
  std::optional<KeyReply> answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> handled_{0};
  std::vector<KeyRequest> stalled_;
  std::thread thread_;
};

TEST_F(AccountServer, KeysRouteAsksTheUiThread) {
  const std::string json = "Content-Type: application/json";
  const std::string origin = "Origin: " + local_;
  const std::string path = base_path_ + "/keys";
  const std::string read = R"({"op":"read"})";

  // No main window published yet.
  auto none = post(path, {json, origin}, read);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);
  EXPECT_EQ(none->body, "");

  // An ordered_json keeps the order of insertion, with "whisper" first, while the expected answer
  // is sorted by key. This shows that the route does the sorting and does not rely on the UI side.
  nlohmann::ordered_json snapshot = {{"whisper", "Ctrl+Shift+F10"}, {"clutch", "Ctrl+Shift+F8"},
                                     {"notice", ""}, {"mute", "Ctrl+Shift+F5"},
                                     {"echo", "Ctrl+Shift+F7"}, {"deafen", "Ctrl+Shift+F4"}};
  {
    // Every FakeUi has a block of its own: its destructor withdraws the queue before the next one
    // publishes another.
    FakeUi ui(FakeUi::Mode::answer, KeyReply::success(snapshot));
    auto answer = post(path, {json, origin}, read);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body,
              R"({"clutch":"Ctrl+Shift+F8","deafen":"Ctrl+Shift+F4","echo":"Ctrl+Shift+F7","mute":"Ctrl+Shift+F5",)"
              R"("notice":"","whisper":"Ctrl+Shift+F10"})");
    EXPECT_EQ(answer->header("cache-control"), "no-store");
    // The reader and the Origin come before the UI thread.
    const struct {
      std::vector<std::string> headers;
      std::string body;
      int status;
    } refused[] = {
        {{"Content-Type: text/plain", "Origin: https://chat.example"}, read, 415},
        {{json, "Origin: https://chat.example"}, R"({"op":"set","action":"x","key":70000,"modifiers":0})", 422},
        {{json, "Origin: https://chat.example"}, "{", 400},
        {{json, "Origin: https://chat.example"}, read, 403},
    };
    for (const auto& c : refused) {
      auto answer = post(path, c.headers, c.body);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status) << c.body;
      // An "error" member is for failures reported by the UI side; refusals made before it is
      // asked must not carry one.
      EXPECT_EQ(answer->body.find("\"error\""), std::string::npos);
    }
    // Still 1, from the first read: none of the refused requests got as far as the UI side.
    EXPECT_EQ(ui.handled(), 1);
  }
  {
    // A failure reported by the UI side becomes a 422 with its text as JSON. Unlike a successful
    // answer it has no cache-control header.
    FakeUi ui(FakeUi::Mode::answer, KeyReply::failure("Unknown shortcut."));
    auto answer = post(path, {json, origin}, R"({"op":"set","action":"x","key":112,"modifiers":0})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422);
    EXPECT_EQ(answer->body, R"({"error":"Unknown shortcut."})");
    EXPECT_EQ(answer->header("content-type"), "application/json");
    EXPECT_FALSE(answer->header("cache-control"));
  }
  {
    // The lost reply gives 503 within the client's usual wait, in contrast to the stalled case
    // below, which takes seconds.
    FakeUi ui(FakeUi::Mode::drop);
    auto answer = post(path, {json, origin}, read);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(ui.handled(), 1);
  }
  {
    FakeUi ui(FakeUi::Mode::stall);
    const auto started = std::chrono::steady_clock::now();
    // The client's wait has to be longer than the route's own limit; otherwise post() would return
    // nothing and the 503 would not be seen.
    auto answer = post(path, {json, origin}, read, 9000ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    // The route gives up after about five seconds; the bound lies a little lower to allow for
    // inexact timers.
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 9000ms);
    EXPECT_EQ(ui.handled(), 1);
  }
}

}  // namespace
}  // namespace vantro
