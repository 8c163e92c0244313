// The hot keys end to end inside one process: the real main window procedure
// and UiState, the three bindings with their real event links, a WebSocket
// client reading a link as the page would, and SendInput typing from a
// second thread.
#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "hot_key_win_support.hpp"
#include "link_client.hpp"
#include "local_link/local_link.hpp"
#include "app/main_window_win.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using testing::pump_until;

// Registers the three defaults with their links, as opening the web app
// does. Another test's program may hold a default for a moment; wait for it
// rather than take a fallback.
class HotKeyLinks : public ::testing::Test {
 protected:
  // The window has to exist first, because the hot keys and the poll timers are tied to its
  // handle. Each action then goes through the same order: register, start the link, move both into
  // the UiState. A failed ASSERT leaves this method early, and TearDown still runs.
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = main_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HotKeyLinkTest";
    // The result goes unchecked: when several tests share a process the class already exists from
    // the second one on, and creating a window by its name still works.
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                            nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    UiState& state = ui_state();
    const auto bindings = DEFAULT_BINDINGS.as_array();

    auto clutch = register_default(HOTKEY_CLUTCH, bindings, ACTION_CLUTCH);
    ASSERT_TRUE(clutch.registered);
    // The label and the initial event are read from the registration here, before it is moved into
    // the binding below.
    auto clutch_link = start_local_link(url_, "clutch", shortcut_label(clutch.shortcut()),
                                        initial_clutch_event(clutch), clutch_event_json);
    ASSERT_TRUE(clutch_link);
    state.clutch_binding.emplace(std::move(clutch), EventLink(std::move(*clutch_link)), hwnd_,
                                 TIMER_CLUTCH_POLL);

    auto whisper = register_default(HOTKEY_WHISPER, bindings, ACTION_WHISPER);
    ASSERT_TRUE(whisper.registered);
    // The whisper timer runs from the start, without a key press, and with no callback it arrives
    // as WM_TIMER. It therefore ticks only while the test pumps messages.
    ASSERT_TRUE(SetTimer(hwnd_, TIMER_WHISPER_POLL, TIMER_WHISPER_POLL_MS, nullptr));
    auto whisper_link = start_local_link(url_, "whisper", shortcut_label(whisper.shortcut()),
                                         initial_whisper_event(whisper), whisper_event_json);
    ASSERT_TRUE(whisper_link);
    state.whisper_binding.emplace(std::move(whisper), EventLink(std::move(*whisper_link)),
                                  hwnd_, TIMER_WHISPER_POLL);

    auto echo = register_default(HOTKEY_ECHO, bindings, ACTION_ECHO);
    ASSERT_TRUE(echo.registered);
    auto echo_link = start_local_link(url_, "echo", shortcut_label(echo.shortcut()),
                                      initial_echo_event(echo), echo_event_json);
    ASSERT_TRUE(echo_link);
    // Echo takes neither window nor timer: it counts presses and has no hold to poll.
    state.echo_binding.emplace(std::move(echo), EventLink(std::move(*echo_link)));
  }
  void TearDown() override {
    // The handle is null when creation failed or when a test has destroyed the window itself.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    MSG msg;
    // Messages still queued for this thread are removed undispatched, so the next test in the
    // process does not receive them.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // Tries the wanted combination with a bare registration before calling register_shortcut, which
  // would settle for a fallback such as F9 for F8; the labels expected in the tests name the
  // defaults. It retries every 50 ms and returns an empty registration after 10 s.
  HotKeyRegistration register_default(int32_t id, const std::array<Shortcut, 3>& bindings,
                                      int action) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const Shortcut wanted = bindings[action];
      // 0 means success; a taken combination gives an error code and leads to another round.
      if (system_hot_key_api().register_hot_key(hwnd_, id, wanted.modifiers | MOD_NO_REPEAT,
                                                wanted.key) == 0) {
        // The trial registration has to go first, since a combination can be registered once at a
        // time, even by the same window.
        system_hot_key_api().unregister_hot_key(hwnd_, id);
        return register_shortcut(hwnd_, id, bindings, action);
      }
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(50ms);
    }
  }

  // The start_local_link calls take this URL, and afterwards its fragment has an entry for each
  // link, from which a LinkClient finds its own.
  LaunchUrl url_{"https", "app.example", std::nullopt};
  HWND hwnd_ = nullptr;
};

TEST_F(HotKeyLinks, FragmentCarriesEachLinkWithItsLabel) {
  // The label stands percent-encoded in the fragment, so each plus sign of Ctrl+Shift+F8 appears
  // as %2B.
  EXPECT_EQ(fragment_value(url_, "clutchBinding"), "Ctrl%2BShift%2BF8");
  EXPECT_EQ(fragment_value(url_, "whisperBinding"), "Ctrl%2BShift%2BF10");
  EXPECT_EQ(fragment_value(url_, "echoBinding"), "Ctrl%2BShift%2BF7");
}

TEST_F(HotKeyLinks, HeldClutchReachesThePageThenOneRelease) {
  LinkClient client(url_, "clutch");
  // Typing needs its own thread: hold_keys sleeps for about 310 ms in all, while this thread must
  // keep dispatching the window's messages.
  std::thread typist([] { testing::hold_keys({VK_CONTROL, VK_SHIFT}, VK_F8, 250ms); });
  const std::string held = R"({"held":true,"shortcut":"Ctrl+Shift+F8"})";
  const std::string released = R"({"held":false,"shortcut":"Ctrl+Shift+F8"})";
  bool done = pump_until(
      [&] {
        auto messages = client.messages();
        return !messages.empty() && messages.back() == released;
      },
      4000ms);
  typist.join();
  pump_until([] { return false; }, 150ms);  // nothing may follow the release
  // Read again after the extra 150 ms, so that a late message would show up in the checks.
  auto messages = client.messages();
  ASSERT_TRUE(done) << messages.size() << " messages";
  ASSERT_GE(messages.size(), 2u);
  // With five messages, 0 to 3 must be held and 4 the release. A released state sent ahead of the
  // press would fail here too.
  for (size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i], held) << i;
  EXPECT_EQ(messages.back(), released);
}

TEST_F(HotKeyLinks, EchoPressesCountUp) {
  LinkClient client(url_, "echo");
  std::thread typist([] {
    for (int i = 0; i < 3; ++i) {
      testing::tap_keys({VK_CONTROL, VK_SHIFT}, VK_F7);
      std::this_thread::sleep_for(80ms);
    }
  });
  // Gives 0 before the first message and -1 when the field is missing. The searched text is 9
  // characters long, hence the offset, and stoi stops at the comma after the digits.
  auto last_number = [&]() -> int {
    auto messages = client.messages();
    if (messages.empty()) return 0;
    auto at = messages.back().find("\"number\":");
    return at == std::string::npos ? -1 : std::stoi(messages.back().substr(at + 9));
  };
  bool counted = pump_until([&] { return last_number() >= 3; }, 4000ms);
  typist.join();
  pump_until([] { return false; }, 100ms);
  EXPECT_TRUE(counted);
  // Checked after a further 100 ms of pumping, so a press counted twice would show as 4.
  EXPECT_EQ(last_number(), 3);
  int previous = 0;
  for (const std::string& message : client.messages()) {
    int number = std::stoi(message.substr(message.find("\"number\":") + 9));
    // The numbers must rise but may skip: 1, 3 passes like 1, 2, 3, since the test does not ask
    // for one message per press.
    EXPECT_GT(number, previous) << message;
    previous = number;
    EXPECT_TRUE(message.ends_with(R"(,"shortcut":"Ctrl+Shift+F7"})")) << message;
    // The commas on both sides make this match a time of exactly 0, not one that merely begins
    // with that digit.
    EXPECT_EQ(message.find(R"(,"sampled":0,)"), std::string::npos) << message;
  }
}

TEST_F(HotKeyLinks, WhisperStreamsSamplesAndDestroyingTheWindowEndsEverything) {
  LinkClient client(url_, "whisper");
  // No key is typed here; the four messages come from timer ticks alone.
  ASSERT_TRUE(pump_until([&] { return client.messages().size() >= 4; }, 3000ms));
  EXPECT_TRUE(client.messages().back().starts_with(R"({"held":false,"sampled":)"));
  EXPECT_TRUE(client.messages().back().ends_with(R"(,"shortcut":"Ctrl+Shift+F10"})"));

  DestroyWindow(hwnd_);
  // Cleared so that TearDown does not destroy the window a second time.
  hwnd_ = nullptr;
  // DestroyWindow delivers WM_DESTROY before it returns, so the bindings must be gone at once,
  // without pumping.
  EXPECT_FALSE(ui_state().clutch_binding || ui_state().whisper_binding || ui_state().echo_binding);
  // The link closed: its socket ends.
  EXPECT_TRUE(pump_until([&] { return client.ended(); }, 3000ms));
  // Every hot key was released.
  HotKeyApi& api = system_hot_key_api();
  // A message-only window is enough to own a hot key, and the main window is gone by now.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
  for (uint16_t key : {VK_F8, VK_F10, VK_F7}) {
    // Registering succeeds only if nobody holds the combination. Id 1 can serve all three keys
    // because it is given back each time.
    EXPECT_EQ(api.register_hot_key(probe, 1, MOD_CONTROL | MOD_SHIFT, key), 0u) << key;
    api.unregister_hot_key(probe, 1);
  }
  DestroyWindow(probe);
}

}  // namespace
}  // namespace vantro
