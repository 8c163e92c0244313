// The consent prompt as the user meets it: a real message box on the asking
// thread that ignores typed answers and takes a click.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/utf.hpp"
#include "hot_key_win_support.hpp"
#include "launch/consent.hpp"

using namespace vantro;
using namespace vantro::testing;
using namespace std::chrono_literals;

namespace {

std::wstring text_of(HWND hwnd) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(hwnd, buffer, 1024);
  return buffer;
}

// The visible message box of this process, waiting up to `limit`.
HWND wait_for_box(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    struct Search {
      HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND hwnd, LPARAM context) -> BOOL {
          wchar_t name[16] = {};
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          GetClassNameW(hwnd, name, 16);
          if (pid == GetCurrentProcessId() && std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
            reinterpret_cast<Search*>(context)->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      std::this_thread::sleep_for(100ms);  // let it take the focus
      return search.found;
    }
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// A left click at the middle of the button, through the system's input.
void click(HWND button) {
  RECT rect{};
  GetWindowRect(button, &rect);
  SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
}

// Asks on a thread of its own, as the servers' pools do.
class Asker {
 public:
  template <class Ask>
  explicit Asker(Ask ask) : thread_([this, ask] { answer_ = ask() ? 1 : 0; }) {}
  ~Asker() {
    if (thread_.joinable()) thread_.join();
  }
  // The answer once the call has returned.
  std::optional<bool> answer() const {
    const int value = answer_.load();
    if (value < 0) return std::nullopt;
    return value == 1;
  }
  bool wait(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answer() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return answer().has_value();
  }

 private:
  std::atomic<int> answer_{-1};
  std::thread thread_;
};

// Typed keys do reach a plain box in this session; otherwise the test
// below would prove nothing.
TEST(ConsentPrompt, TypedKeysAnswerAPlainBoxHere) {
  Asker plain([] {
    return MessageBoxW(nullptr, L"plain", L"plain", MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST) == IDNO;
  });
  ASSERT_NE(wait_for_box(10s), nullptr);
  tap_keys({}, VK_RETURN);
  ASSERT_TRUE(plain.wait(10s)) << "Enter did not reach the box";
  EXPECT_TRUE(*plain.answer());
}

TEST(ConsentPrompt, IgnoresTheKeyboardAndTakesAClick) {
  const std::string message = "Download yt-dlp from its project page now? \u2014 VantroChat needs it.";
  Asker asker([&] { return ask_consent("music", message); });
  HWND box = wait_for_box(10s);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(text_of(box), L"VantroChat");
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), utf8_to_wide(message));
  ASSERT_NE(GetDlgItem(box, IDYES), nullptr);
  ASSERT_NE(GetDlgItem(box, IDNO), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);

  for (WORD key : {WORD{VK_RETURN}, WORD{'Y'}, WORD{VK_SPACE}, WORD{'N'}, WORD{VK_ESCAPE}, WORD{VK_TAB}}) {
    tap_keys({}, key);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(asker.answer()) << "key " << key << " answered the box";
  }
  tap_keys({VK_MENU}, VK_F4);
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(asker.answer()) << "Alt+F4 closed the box";
  ASSERT_TRUE(IsWindow(box));

  click(GetDlgItem(box, IDYES));
  ASSERT_TRUE(asker.wait(10s));
  EXPECT_TRUE(*asker.answer());
}

TEST(ConsentPrompt, WingmanCaptionAndAClickOnNo) {
  std::this_thread::sleep_for(1100ms);  // past the gap after the last prompt
  Asker asker([] { return ask_wingman_consent("wingman-control https://room.example", "Let them?"); });
  HWND box = wait_for_box(10s);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(text_of(box), L"Vantro Wingman");
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), L"Let them?");
  tap_keys({}, 'Y');
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(asker.answer());
  click(GetDlgItem(box, IDNO));
  ASSERT_TRUE(asker.wait(10s));
  EXPECT_FALSE(*asker.answer());
  // Declined: the same key is answered No at once, without a box.
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(ask_wingman_consent("wingman-control https://room.example", "Let them?"));
}

}  // namespace
