// A key command put on the channel as the account link puts it, answered by
// the real main window: the binding, the store, the Clutch link and the
// global hot keys agree afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/main_window_win.hpp"
#include "app/open_web_app_links_win.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"
#include "base/uuid.hpp"
#include "hot_key_win_support.hpp"
#include "link_client.hpp"
#include "shortcuts/key_command.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pump_until;

// Binary mode keeps line ends as written for the exact comparison. A missing file reads as an
// empty string and so fails that comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until no other program holds the combination, so the session gets
// its default rather than a fallback.
bool wait_until_free(HWND hwnd, uint32_t modifiers, UINT key) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Registering is itself the test for a free combination; it is undone at once so that the
    // session can take it.
    if (RegisterHotKey(hwnd, 1, modifiers, key)) {
      UnregisterHotKey(hwnd, 1);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(KeyBridge, ASetOnTheChannelRebindsClutchEverywhere) {
  const fs::path data = fs::temp_directory_path() / ("key-bridge-" + new_uuid_v4());
  fs::create_directories(data);
  // Set before the links are opened, so that the shortcuts are stored in this run's own folder and
  // not in the user's.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", data.wstring().c_str()));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = main_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KeyBridgeTest";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  for (UINT key : {VK_F8, VK_F10, VK_F7}) ASSERT_TRUE(wait_until_free(hwnd, MOD_CONTROL | MOD_SHIFT, key));

  UiState& state = ui_state();
  LaunchUrl url{"https", "app.example", std::nullopt};
  HotKeyLinks links = open_hot_key_links(state, hwnd, url);
  ASSERT_TRUE(links.clutch && links.whisper && links.echo);
  state.clutch_binding.emplace(std::move(*links.clutch));
  state.whisper_binding.emplace(std::move(*links.whisper));
  state.echo_binding.emplace(std::move(*links.echo));
  // A fallback key here would make the texts expected below wrong, so the test stops early.
  ASSERT_EQ(state.clutch_binding->registration.shortcut(), (Shortcut{VK_F8, MOD_CONTROL | MOD_SHIFT}));

  auto [sender, receiver] = make_channel<KeyRequest>();
  state.key_requests.emplace(std::move(receiver));
  // Comes after the receiver is in place, because from here on other threads can queue requests
  // and post to the window.
  ASSERT_TRUE(publish_main_window(hwnd, sender));

  LinkClient clutch(url, "clutch");
  const std::string moved = R"({"held":false,"shortcut":"Ctrl+Alt+A"})";

  // From another thread, as the account link's server does.
  auto [reply, answer] = make_one_shot<KeyReply>();
  std::thread asker([reply = std::move(reply)]() mutable {
    // The request is queued before the message is posted, so the window finds it when it handles
    // WM_APP_KEY_COMMAND. If queuing fails, ASSERT leaves the lambda and nothing is posted.
    ASSERT_TRUE(queue_key_request({KeyCommandSet{"clutch", 'A', MOD_CONTROL | MOD_ALT}, std::move(reply)}));
    EXPECT_TRUE(post_to_main_window(WM_APP_KEY_COMMAND));
  });
  // This thread owns the window, so the answer can come only while it dispatches; a plain blocking
  // wait would hold up the handler.
  ASSERT_TRUE(pump_until([&] { return answer.settled(); }, 10000ms));
  asker.join();
  auto result = answer.take();
  // Tells two failures apart: no reply at all, or a reply with an error text in place of a
  // snapshot.
  ASSERT_TRUE(result && result->snapshot) << (result ? result->error : "no reply");
  EXPECT_EQ(result->snapshot->dump(),
            R"({"clutch":"Ctrl+Alt+A","deafen":"Ctrl+Shift+F4","echo":"Ctrl+Shift+F7","mute":"Ctrl+Shift+F5",)"
            R"("notice":"Shortcuts saved and active in this call.","whisper":"Ctrl+Shift+F10"})");

  // Modifiers are sums: 3 is Alt (1) plus Control (2), 6 is Control plus Shift (4). The keys are
  // the codes of A, F10 and F7. The two unchanged shortcuts are written too, while deafen and mute
  // appear in the snapshot alone.
  EXPECT_EQ(read_text(data / "VantroChat" / "shortcuts.json"),
            "{\n"
            "  \"clutch\": {\n"
            "    \"key\": 65,\n"
            "    \"modifiers\": 3\n"
            "  },\n"
            "  \"whisper\": {\n"
            "    \"key\": 121,\n"
            "    \"modifiers\": 6\n"
            "  },\n"
            "  \"echo\": {\n"
            "    \"key\": 118,\n"
            "    \"modifiers\": 6\n"
            "  }\n"
            "}");
  ASSERT_TRUE(pump_until(
      [&] {
        auto messages = clutch.messages();
        return !messages.empty() && messages.back() == moved;
      },
      4000ms))
      << "the link did not publish the new label";

  // The old combination is gone...
  const size_t before = clutch.messages().size();
  std::thread old_keys([] { testing::hold_keys({VK_CONTROL, VK_SHIFT}, VK_F8, 250ms); });
  // Pumps well past the 310 ms of typing, so a hot key still registered would have had time to
  // publish.
  pump_until([] { return false; }, 800ms);
  old_keys.join();
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(clutch.messages().size(), before);

  // ...and the new one holds Clutch.
  std::thread new_keys([] { testing::hold_keys({VK_CONTROL, VK_MENU}, 'A', 250ms); });
  // The last message already equals `moved` before typing starts, so the text alone proves
  // nothing. Two new messages are needed as well: with one before, at least three.
  const bool released = pump_until(
      [&] {
        auto messages = clutch.messages();
        return messages.size() > before + 1 && messages.back() == moved;
      },
      4000ms);
  new_keys.join();
  auto messages = clutch.messages();
  ASSERT_TRUE(released) << messages.size() << " messages";
  // The first message after the old count must be the press under the new label.
  EXPECT_EQ(messages[before], R"({"held":true,"shortcut":"Ctrl+Alt+A"})");

  DestroyWindow(hwnd);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a file that cannot be deleted does not fail the
  // test.
  fs::remove_all(data, ignored);
}

}  // namespace
}  // namespace vantro
