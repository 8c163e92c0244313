// The Wingman server and its sessions as the page meets them, over a real
// loopback socket, with a fake desktop, a scripted consent and a scripted
// password check.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "net/loopback_test_client.hpp"
#include "wingman/fake_desktop.hpp"
#include "wingman/wingman.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using test::TestClient;
using testing::FakeDesktop;

// Two monitors side by side. The scripted consent shares PRIMARY, so SECOND is the screen on which
// typing must be blocked.
const DesktopRect PRIMARY{0, 0, 1920, 1080};
const DesktopRect SECOND{1920, 0, 3840, 1080};
// The handles only serve as keys into the fake desktop's window_monitor map, so any two distinct
// values would do.
DesktopWindow const ON_PRIMARY = reinterpret_cast<DesktopWindow>(0x100);
DesktopWindow const ON_SECOND = reinterpret_cast<DesktopWindow>(0x200);

// A consent that the test answers (or that answers at once).
struct ScriptedConsent {
  // Guards the fields below, which the test and the thread running the consent both use.
  std::mutex mutex;
  // Signalled in both directions: by the consent when it has been asked, and by the test when it
  // has answered.
  std::condition_variable changed;
  // Stays set once given, so later requests in the same test are answered at once unless it is
  // reset.
  std::optional<bool> answer;  // none: wait for one
  // Counts over the whole test and is never reset, so loops must wait for a rising number.
  int asked = 0;
  std::optional<ConsentRequest> last;
};

// Returns whatever verdict the test has stored. The atomic is shared, so a test can change it
// while the worker is running.
struct ScriptedCheck final : PasswordCheck {
  explicit ScriptedCheck(std::shared_ptr<std::atomic<int>> verdict) : verdict(std::move(verdict)) {}
  void start() override {}
  PasswordVerdict focused_password_verdict() override {
    int v = verdict->load();
    // A negative value plays a check that takes 400 ms and then reports no password field. A
    // session that waited for it would type the key, so a dropped key proves that the session gave
    // up first.
    if (v < 0) {
      std::this_thread::sleep_for(400ms);  // a stalled provider
      return PasswordVerdict::not_password;
    }
    // In these tests 0 lets typing through and 1 blocks it.
    return static_cast<PasswordVerdict>(v);
  }
  std::shared_ptr<std::atomic<int>> verdict;
};

// Kept apart from the overlay objects, so that titles and notices can still be read after a
// session has destroyed its overlay.
struct Overlays {
  std::mutex mutex;
  std::vector<std::string> titles;
  std::vector<std::string> notices;
  // Raised where the overlay is started and lowered in its destructor; 0 means that every started
  // overlay is gone.
  int open = 0;
};

struct FakeOverlay final : SessionOverlay {
  explicit FakeOverlay(std::shared_ptr<Overlays> record) : record(std::move(record)) {}
  ~FakeOverlay() override {
    std::lock_guard lock(record->mutex);
    --record->open;
  }
  void show_notice(std::string_view text) override {
    std::lock_guard lock(record->mutex);
    record->notices.emplace_back(text);
  }
  std::shared_ptr<Overlays> record;
};

// Server threads, sessions and key watches end on their own time after a
// test has dropped its server; the desktop they read is never freed.
FakeDesktop& fresh_desktop() {
  // A deque never moves its elements when it grows at the end, so references handed out earlier
  // stay valid. The deque itself is never deleted, not even at exit.
  static auto* desktops = new std::deque<FakeDesktop>();
  return desktops->emplace_back();
}

class Session : public ::testing::Test {
 public:
  FakeDesktop& desktop = fresh_desktop();
  std::shared_ptr<ScriptedConsent> consent = std::make_shared<ScriptedConsent>();
  std::shared_ptr<std::atomic<int>> verdict = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Overlays> overlays = std::make_shared<Overlays>();
  // Optional so that a test can drop the server midway with reset().
  std::optional<WingmanServer> server;
  uint16_t port = 0;
  std::string token;

  void SetUp() override {
    // Sockets and threads run in real time here, so the desktop's clock has to follow it; only the
    // SessionRules test sets the time by hand.
    desktop.real_clock = true;
    desktop.set_monitors({PRIMARY, SECOND});
    desktop.cursor = DesktopPoint{500, 500};
    desktop.foreground = ON_PRIMARY;
    // The value is an index into the monitor list set above.
    desktop.window_monitor[ON_PRIMARY] = 0;
    desktop.window_monitor[ON_SECOND] = 1;
    auto services = std::make_shared<WingmanServices>();
    services->desktop = &desktop;
    // Captures copies of the shared pointers and the desktop's address, not the fixture, because a
    // server thread may still be in here after the fixture is gone.
    services->consent = [consent = consent, desktop = &desktop](ConsentRequest request) -> std::optional<SharedMonitor> {
      std::unique_lock lock(consent->mutex);
      // The count and the request are stored before the wait, so the test can see that the prompt
      // is up while it is still unanswered.
      ++consent->asked;
      consent->last = request;
      consent->changed.notify_all();
      // Releases the mutex while waiting, and returns at once if an answer is already set. There
      // is no timeout, so each test has to answer in the end; TearDown makes sure of it.
      consent->changed.wait(lock, [&] { return consent->answer.has_value(); });
      if (!*consent->answer) return std::nullopt;
      // The virtual screen is read when the Yes comes, so a later change of the monitors differs
      // from what was granted.
      return SharedMonitor{PRIMARY, read_virtual_screen(*desktop), {500, 500}};
    };
    services->start_uia_worker = [verdict = verdict] {
      return start_uia_worker(std::make_unique<ScriptedCheck>(verdict));
    };
    // Records the title on opening and keeps no other part of the state.
    services->start_overlay = [overlays = overlays](const DesktopRect&, OverlayState state,
                                                    SharedFlag) -> std::unique_ptr<SessionOverlay> {
      std::lock_guard lock(overlays->mutex);
      overlays->titles.push_back(state.title);
      ++overlays->open;
      return std::make_unique<FakeOverlay>(overlays);
    };
    LaunchUrl url("https", "chat.example", std::nullopt);
    // Adds the port and the token to the URL's fragment, which is why the fragment is read only
    // after this call.
    server = start_wingman_server(url, services);
    ASSERT_TRUE(server);
    std::string fragment(url.fragment().value());
    // 12 is the length of the key with its equals sign.
    auto port_at = fragment.find("wingmanPort=") + 12;
    // stoi stops at the ampersand after the number, so the rest of the fragment does no harm.
    port = static_cast<uint16_t>(std::stoi(fragment.substr(port_at)));
    // Takes everything up to the end, which relies on the token being the last key.
    token = fragment.substr(fragment.find("wingmanToken=") + 13);
  }
  // The No stays set, so a prompt that comes up late also returns at once.
  void TearDown() override {
    answer(false);  // no prompt stays waiting
    server.reset();
  }

  // Serves both for a prompt that is waiting and, when called ahead of the request, for one still
  // to come.
  void answer(bool yes) {
    std::lock_guard lock(consent->mutex);
    consent->answer = yes;
    consent->changed.notify_all();
  }
  // Takes the total number of prompts since the test began, not the number of new ones, and gives
  // up after 3 seconds.
  bool wait_asked(int count) {
    std::unique_lock lock(consent->mutex);
    return consent->changed.wait_for(lock, 3s, [&] { return consent->asked >= count; });
  }
  // Changes the desktop under its lock (the server thread reads it).
  void set_foreground(DesktopWindow window) {
    std::lock_guard lock(desktop.mutex);
    desktop.foreground = window;
  }
  // The given keys count as held from time zero on; an empty set releases everything.
  void set_keys(std::set<uint16_t> keys) {
    std::lock_guard lock(desktop.mutex);
    desktop.key_script.clear();
    if (!keys.empty()) desktop.key_script[0ms] = keys;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // A control socket; its answer's status.
  int open(TestClient& client, std::optional<std::string> from = std::nullopt) {
    if (!client.connect(port)) return -1;
    std::vector<std::string> headers;
    headers.push_back("Origin: " + from.value_or(origin()));
    auto answer = client.upgrade("/wingman/" + token + "/events", headers);
    return answer ? answer->status : -1;
  }
  static void send(TestClient& client, const std::string& text, int opcode = 1) {
    client.send(TestClient::frame(opcode, text));
  }
  // Through the request to the prompt, which waits for an answer; `asked`:
  // the prompts shown so far, this one included.
  void prompt(TestClient& client, int asked) {
    {
      std::lock_guard lock(consent->mutex);
      consent->answer.reset();
    }
    ASSERT_EQ(open(client), 101);
    send(client, R"({"type":"request"})");
    ASSERT_TRUE(wait_asked(asked));
  }
  // Through the request and a Yes to the active frame.
  void activate(TestClient& client, const std::string& request = R"({"type":"request"})") {
    ASSERT_EQ(open(client), 101);
    send(client, request);
    ASSERT_TRUE(wait_asked(1));
    answer(true);
    auto frame = client.read_frame(3000ms);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"state":"active"})");
  }
  std::vector<InputEvent> sent_after(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return desktop.take_sent();
  }
};

// Nothing is sent, not even a pong: the page learns of these ends only by
// the socket's end.
TEST_F(Session, FirstFramesThatEndSilently) {
  const std::vector<std::pair<std::string, int>> firsts{
      {R"({"type":"pulse"})", 1}, {"", 9}, {"are you there", 9}, {"", 10}, {"x", 2}, {"", 8},
      {R"({"type":"request"})", 2}, {"not json", 1}, {R"(["move",1,2])", 1}};
  for (const auto& [payload, opcode] : firsts) {
    TestClient client;
    ASSERT_EQ(open(client), 101);
    send(client, payload, opcode);
    EXPECT_TRUE(client.ends_without_any_frame(3000ms)) << payload << " " << opcode;
  }
  TestClient quiet;
  ASSERT_EQ(open(quiet), 101);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(quiet.ends_without_any_frame(6000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3900ms);
  EXPECT_EQ(consent->asked, 0);
}

TEST_F(Session, OriginAndPermitChecks) {
  TestClient web, named, none;
  EXPECT_EQ(open(web, "https://chat.example"), 403);
  EXPECT_EQ(open(named, "http://localhost:" + std::to_string(port)), 403);
  TestClient first;
  ASSERT_EQ(open(first), 101);
  TestClient second;
  // The first socket holds the only permit, even though it has not sent a request yet.
  EXPECT_EQ(open(second), 409);
  TestClient wrong_origin;
  // Answers 403 and not 409 while the permit is taken, so the origin is checked first. A trailing
  // slash is enough to fail.
  EXPECT_EQ(open(wrong_origin, origin() + "/"), 403);
  first.socket().close();
  // The permit comes back once that session has ended.
  int status = 0;
  // Tries for up to about 2 seconds, since the server notices the closed socket in its own time.
  for (int i = 0; i < 100 && status != 101; ++i) {
    TestClient again;
    status = open(again);
    if (status != 101) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 101);
}

TEST_F(Session, MinutesAndHelperReachTheConsent) {
  // 1 and 15 are passed on as they are, while 0, 16 and an absent value all become 5.
  const std::vector<std::pair<std::string, int>> cases{{R"({"type":"request","minutes":0})", 5},
                                                       {R"({"type":"request","minutes":16})", 5},
                                                       {R"({"type":"request"})", 5},
                                                       {R"({"type":"request","minutes":1})", 1},
                                                       {R"(["request",15,"  Ann!  "])", 15}};
  // Set before the first request, so every prompt in the loop is refused without waiting.
  answer(false);
  int asked = 0;
  for (const auto& [request, minutes] : cases) {
    TestClient client;
    ASSERT_EQ(open(client), 101);
    send(client, request);
    auto frame = client.read_frame(3000ms);
    ASSERT_TRUE(frame) << request;
    EXPECT_EQ(frame->payload, R"({"state":"denied"})");
    ASSERT_TRUE(wait_asked(++asked));
    std::lock_guard lock(consent->mutex);
    EXPECT_EQ(consent->last->minutes, minutes) << request;
    EXPECT_EQ(consent->last->room, "https://chat.example");
    // Lets this session end before the next client asks for the single permit.
    client.ends_without_close(2000ms);
  }
  std::lock_guard lock(consent->mutex);
  // The last request's name had spaces around it and an exclamation mark; both are gone before the
  // consent sees it.
  EXPECT_EQ(consent->last->helper_name, "Ann");
}

// The session ends once the prompt is answered, and sends nothing: not the
// active state, not a pong.
TEST_F(Session, AFrameDuringThePromptEndsAfterItEvenOnYes) {
  const std::vector<std::pair<std::string, int>> frames{
      {R"({"type":"pulse"})", 1}, {"", 9}, {"are you there", 9}, {"", 10}};
  int asked = 0;
  for (const auto& [payload, opcode] : frames) {
    TestClient client;
    ASSERT_NO_FATAL_FAILURE(prompt(client, ++asked));
    send(client, payload, opcode);
    EXPECT_FALSE(client.read_frame(200ms)) << payload << " " << opcode;
    EXPECT_FALSE(client.at_eof()) << payload << " " << opcode;
    answer(true);
    EXPECT_TRUE(client.ends_without_any_frame(3000ms)) << payload << " " << opcode;
    EXPECT_TRUE(desktop.take_sent().empty());
  }
}

TEST_F(Session, ActiveCommandsAreAppliedAndThePulseGapEnds) {
  TestClient client;
  activate(client, R"({"type":"request","helper":"Ann"})");
  {
    std::lock_guard lock(overlays->mutex);
    EXPECT_EQ(overlays->titles, std::vector<std::string>{"Ann has control"});
  }
  send(client, R"({"type":"move","x":0,"y":0})");
  send(client, R"({"type":"button","button":0,"down":true})");
  send(client, R"({"type":"key","key":65,"down":true})");
  send(client, "", 9);  // a ping is answered and ignored
  auto pong = client.read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  auto sent = sent_after(300ms);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].flags, 0xC001u);
  EXPECT_EQ(sent[1].flags, 0x0002u);
  EXPECT_EQ(sent[2].key, 65);
  // Pulses keep it alive; then a gap of 1.6 s ends it and releases.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(700ms);
    send(client, R"({"type":"pulse"})");
  }
  EXPECT_FALSE(client.at_eof());
  auto quiet_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ends_without_close(4000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - quiet_since, 1400ms);
  sent = desktop.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].flags, 0x0002u);  // key-up of A
  EXPECT_EQ(sent[1].flags, 0x0004u);  // left button up
  std::lock_guard lock(overlays->mutex);
  EXPECT_EQ(overlays->open, 0);
}

TEST_F(Session, FocusChecksDropAndNotifyOncePerInterval) {
  TestClient client;
  activate(client);
  // The session shares the primary monitor, so a focused window on the second one blocks typing.
  set_foreground(ON_SECOND);
  send(client, R"({"type":"key","key":65,"down":true})");
  auto frame = client.read_frame(2000ms);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, R"({"state":"offscreen"})");
  // Within 3 s further drops of either kind are silent.
  set_foreground(ON_PRIMARY);
  // Moves from the wrong screen to a password field, so the next drops have a different reason but
  // fall in the same quiet interval.
  verdict->store(1);
  send(client, R"({"type":"key","key":66,"down":true})");
  send(client, R"({"type":"button","button":2,"down":true})");
  // A left press is not asked about.
  send(client, R"({"type":"button","button":0,"down":true})");
  // Restarts the 1.6 second pulse gap, which has to outlast the 500 ms read and the 300 ms wait
  // below.
  send(client, R"({"type":"pulse"})");
  // Also gives the server time to work through the commands, so the events taken next are
  // complete.
  EXPECT_FALSE(client.read_frame(500ms));
  auto sent = desktop.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].flags, 0x0002u);
  {
    std::lock_guard lock(overlays->mutex);
    // One notice on the bar for three drops: it follows the same interval as the frame to the
    // page.
    EXPECT_EQ(overlays->notices, std::vector<std::string>{"Typing paused: focus is on another screen"});
  }
  // A key outside the allow-list passes the check and is still never typed.
  verdict->store(0);
  send(client, R"({"type":"key","key":91,"down":true})");
  send(client, R"({"type":"key","key":67,"down":true})");
  // Of the two keys only 67 arrives.
  EXPECT_EQ(sent_after(300ms).size(), 1u);
}

TEST_F(Session, AStalledPasswordCheckDropsAsPassword) {
  TestClient client;
  activate(client);
  // Makes the check take 400 ms, longer than the session is willing to wait.
  verdict->store(-1);
  auto started = std::chrono::steady_clock::now();
  send(client, R"({"type":"key","key":65,"down":true})");
  auto frame = client.read_frame(2000ms);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, R"({"state":"password"})");
  // The session does give the check some time before it decides, and then treats silence like a
  // password field.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  EXPECT_TRUE(desktop.take_sent().empty());
}

TEST_F(Session, EndsOnBinaryBadTextLayoutChangeAndOversize) {
  struct End {
    const char* what;
    std::function<void(Session&, TestClient&)> act;
  };
  const End ends[] = {
      {"binary", [](Session&, TestClient& c) { send(c, "x", 2); }},
      {"bad text", [](Session&, TestClient& c) { send(c, "{"); }},
      {"161 bytes", [](Session&, TestClient& c) { send(c, std::string(161, ' ')); }},
      {"layout", [](Session& s, TestClient& c) {
         s.desktop.set_monitors({PRIMARY});
         send(c, R"({"type":"move","x":1,"y":1})");
       }},
      {"take-back keys", [](Session& s, TestClient&) { s.set_keys({0x11, 0x12, 0x7B}); }},
  };
  int asked = 0;
  for (const End& end : ends) {
    desktop.set_monitors({PRIMARY, SECOND});
    set_keys({});
    TestClient client;
    ASSERT_NO_FATAL_FAILURE(prompt(client, ++asked));
    answer(true);
    ASSERT_TRUE(client.read_frame(3000ms));
    send(client, R"({"type":"key","key":16,"down":true})");
    std::this_thread::sleep_for(100ms);
    end.act(*this, client);
    EXPECT_TRUE(client.ends_without_close(3000ms)) << end.what;
    auto sent = sent_after(50ms);
    ASSERT_EQ(sent.size(), 2u) << end.what;
    EXPECT_EQ(sent[1].flags, 0x0002u) << end.what;  // Shift released
    // The permit is back before the next round.
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(Session, A160BytePayloadIsRead) {
  TestClient client;
  activate(client);
  std::string pulse = R"({"type":"pulse","pad":")";
  // Two bytes are set aside for the closing quote and brace: 23 + 135 + 2 = 160. The pad key is
  // unknown to the command and is ignored.
  pulse += std::string(160 - pulse.size() - 2, 'x') + "\"}";
  ASSERT_EQ(pulse.size(), 160u);
  // Four gaps of 600 ms make 2.4 seconds, more than the session would last if these pulses were
  // not read.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(600ms);
    send(client, pulse);
  }
  EXPECT_FALSE(client.at_eof());
  EXPECT_FALSE(client.read_frame(100ms));
  EXPECT_FALSE(client.at_eof());
}

TEST_F(Session, DroppingTheServerReleasesAndNothingAfter) {
  TestClient client;
  activate(client);
  send(client, R"({"type":"key","key":16,"down":true})");
  send(client, R"({"type":"button","button":0,"down":true})");
  ASSERT_EQ(sent_after(200ms).size(), 2u);
  server.reset();
  // Taken without any wait: the releases must be done by the time reset() returns.
  auto sent = desktop.take_sent();
  ASSERT_EQ(sent.size(), 2u);  // released at once by the drop
  // The client may still manage to send, but nothing may be typed for a server that is gone.
  send(client, R"({"type":"key","key":65,"down":true})");
  EXPECT_TRUE(client.ends_without_close(3000ms));
  EXPECT_TRUE(sent_after(100ms).empty());
}

TEST_F(Session, StoppingDuringThePromptEndsAtOnce) {
  TestClient client;
  ASSERT_EQ(open(client), 101);
  send(client, R"({"type":"request"})");
  ASSERT_TRUE(wait_asked(1));
  // The consent is still waiting at this point, so the session must end without its answer.
  server.reset();
  EXPECT_TRUE(client.ends_without_close(1000ms));
}

// Checks the timing rules directly on the fake clock, to the millisecond, without a server or
// sockets.
TEST(SessionRules, PulseGapDeadlineAndNotices) {
  FakeDesktop desktop;
  auto t0 = desktop.now();
  auto deadline = t0 + 5min;
  desktop.elapsed = 1599ms;
  EXPECT_FALSE(session_should_end(desktop, deadline, FakeDesktop::start()));
  // The limit belongs to the end: 1599 ms is still alive, 1600 ms is over.
  desktop.elapsed = 1600ms;
  EXPECT_TRUE(session_should_end(desktop, deadline, FakeDesktop::start()));
  // A clock reading before the pulse counts as no time.
  EXPECT_FALSE(session_should_end(desktop, deadline, FakeDesktop::start() + 10s));
  desktop.elapsed = 5min;
  // The last pulse is given as now, so only the deadline can be the reason, and reaching it
  // exactly is enough.
  EXPECT_TRUE(session_should_end(desktop, deadline, desktop.now()));
  desktop.elapsed = 1min;
  // At one minute with a fresh pulse neither time limit applies, so the held keys alone end the
  // session.
  desktop.key_script[0ms] = {0x11, 0x12, 0x7B};
  EXPECT_TRUE(session_should_end(desktop, deadline, desktop.now()));

  std::optional<DesktopApi::Clock::time_point> stamp;
  // An empty stamp is due at once, and the call stores the current time in it.
  EXPECT_TRUE(notice_due(desktop, stamp));
  desktop.elapsed += 2999ms;
  EXPECT_FALSE(notice_due(desktop, stamp));
  // 3000 ms after the first notice. Had the refused call in between moved the stamp, only 1 ms
  // would count and this would fail.
  desktop.elapsed += 1ms;
  EXPECT_TRUE(notice_due(desktop, stamp));
  EXPECT_EQ(has_control_title("Ann"), "Ann has control");
}

}  // namespace
}  // namespace vantro

namespace vantro {
namespace {

TEST(WingmanServerStart, FragmentKeysAndRoutes) {
  testing::FakeDesktop& desktop = fresh_desktop();
  auto services = std::make_shared<WingmanServices>();
  // The other services stay unset, because no request in this test gets as far as a prompt.
  services->desktop = &desktop;
  struct Case {
    // None and empty are separate cases: an empty fragment still gets an ampersand before the new
    // keys, while an absent one does not.
    std::optional<std::string> fragment;
    std::string prefix;
  };
  for (const Case& c : {Case{std::nullopt, ""}, Case{"", "&"}, Case{"zeroPort=1&zeroToken=t", "zeroPort=1&zeroToken=t&"}}) {
    LaunchUrl url("https", "chat.example", 8443);
    if (c.fragment) url.set_fragment(*c.fragment);
    std::optional<WingmanServer> server = start_wingman_server(url, services);
    ASSERT_TRUE(server);
    std::string fragment(url.fragment().value());
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // existing fragment is kept in front.
    ASSERT_EQ(fragment.rfind(c.prefix + "wingmanPort=", 0), 0u) << fragment;
    std::string keys = fragment.substr(c.prefix.size());
    size_t amp = keys.find("&wingmanToken=");
    ASSERT_NE(amp, std::string::npos);
    uint16_t port = static_cast<uint16_t>(std::stoi(keys.substr(12, amp - 12)));
    // Converting back catches leading zeros, stray characters and a number too large for 16 bits.
    EXPECT_EQ(keys.substr(12, amp - 12), std::to_string(port));
    // 14 is the length of the key with its ampersand and equals sign.
    std::string token = keys.substr(amp + 14);
    EXPECT_EQ(token.size(), 36u);

    // Opens a new connection for each request and gives -1 if there is no connection or no answer.
    auto status_of = [&](const std::string& request) {
      test::TestClient client;
      if (!client.connect(port)) return -1;
      auto answer = client.request(request);
      return answer ? answer->status : -1;
    };
    // Ends with the blank line that closes the headers, so it has to come last in each request.
    const std::string host = "Host: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(status_of("GET /wingman/" + token + "/frame HTTP/1.1\r\n" + host), 200);
    // The script is served without the token in its path.
    EXPECT_EQ(status_of("GET /events.js HTTP/1.1\r\n" + host), 200);
    EXPECT_EQ(status_of("GET /wingman/" + token + " HTTP/1.1\r\n" + host), 404);
    // A wrong token of the right length looks the same as an unknown path.
    EXPECT_EQ(status_of("GET /wingman/" + std::string(36, 'a') + "/events HTTP/1.1\r\n" + host), 404);
    // With the right token the path is known, so the wrong method is reported as such.
    EXPECT_EQ(status_of("POST /wingman/" + token + "/events HTTP/1.1\r\nContent-Length: 0\r\n" + host), 405);
    // Two Origin headers: only the first counts.
    test::TestClient client;
    ASSERT_TRUE(client.connect(port));
    // The second header alone would be accepted, so a 403 shows that it was not consulted.
    auto answer = client.upgrade("/wingman/" + token + "/events",
                                 {"Origin: https://chat.example:8443", "Origin: http://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "");
  }
}

}  // namespace
}  // namespace vantro
