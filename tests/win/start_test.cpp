// Single instance per LOCALAPPDATA and the hand-off of later starts, with
// the real program under Wine. Where a test plays the running instance
// itself, it owns the instance's mutex and answers WM_COPYDATA from a window
// of the instance's class, so it sees exactly what a later start sends.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <thread>

#include "start_support.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using test::Started;

// `id` comes from test::id_for on the same folder, so a test that creates this mutex first takes
// the place of the running instance for that folder only.
std::wstring mutex_name(const std::string& id) { return L"Local\\VantroChat.Launcher." + utf8_to_wide(id); }

// A stand-in for the running instance's main window.
class FakeInstanceWindow {
 public:
  // The window carries the class and the property that mark an instance's main window. It belongs
  // to the constructing thread, so that thread must also pump and destroy it.
  explicit FakeInstanceWindow(const std::string& id) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VantroChatInviteWindow";
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(0, window_class.lpszClassName, L"fake", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            window_class.hInstance, nullptr);
    // GetPropW gives null for a missing property, so the value only has to be non-null;
    // find_main_window tests nothing more.
    SetPropW(hwnd_, (L"VantroChat.Instance." + utf8_to_wide(id)).c_str(), reinterpret_cast<HANDLE>(1));
    // Messages sent during creation come before this line, so `procedure` has to cope with a null
    // pointer. From here on the window holds a raw pointer, and the object must stay at its
    // address.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~FakeInstanceWindow() {
    // The window goes first, because a class cannot be unregistered while one of its windows
    // exists. Unregistering lets the next fake register the name with a clean start.
    DestroyWindow(hwnd_);
    UnregisterClassW(L"VantroChatInviteWindow", GetModuleHandleW(nullptr));
  }

  // Pumps this thread's messages until the process ends, `limit` passes or
  // `count` hand-offs have arrived.
  void serve_until_exit(HANDLE process, std::chrono::milliseconds limit, std::size_t count = SIZE_MAX) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // `count` is compared with everything received since construction, not with the arrivals of
    // this call. The default is never reached, which leaves only the process's end and the time
    // limit.
    while (std::chrono::steady_clock::now() < end && received.size() < count) {
      // A result of WAIT_OBJECT_0 means the process ended; a message gives WAIT_OBJECT_0 + 1 and
      // 50 ms of silence a timeout. Both of those go on to the pump, and the timeout keeps the
      // limit checked when nothing arrives.
      const DWORD wait = MsgWaitForMultipleObjects(1, &process, FALSE, 50, QS_ALLINPUT);
      if (wait == WAIT_OBJECT_0) return;
      // WM_COPYDATA is sent, not posted, so `procedure` runs inside PeekMessageW and the message
      // never reaches DispatchMessageW. Without this loop the sender would stay blocked in its
      // send.
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
  }

  struct Received {
    ULONG_PTR tag;
    std::u16string text;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Received> received;
  // What `procedure` returns to the sender: 1 accepts the hand-off, 0 refuses it and makes the
  // later start try again.
  LRESULT answer = 1;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<FakeInstanceWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The data is valid only while the message is handled, so the text is copied. cbData counts
      // bytes: 6 bytes give 3 UTF-16 units, and a terminating zero, if sent, would show up as one
      // unit more.
      self->received.push_back({copy->dwData,
                                std::u16string(static_cast<const char16_t*>(copy->lpData), copy->cbData / 2),
                                std::chrono::steady_clock::now()});
      return self->answer;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  HWND hwnd_ = nullptr;
};

TEST(Start, LaterStartsHandOverToTheRunningInstance) {
  const std::wstring lad = test::fresh_local_app_data();
  Started first(lad, L"");
  ASSERT_TRUE(first.started());
  HWND hwnd = test::wait_main_window(test::id_for(lad), first.pid());
  ASSERT_NE(hwnd, nullptr);

  // Same folder, with and without an argument, and in other letter case.
  std::wstring upper = lad;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });
  for (auto [folder, arguments] : {std::pair{lad, std::wstring(L"vantro://join/example.org#i=abc")},
                                   {lad, std::wstring()},
                                   {upper, std::wstring(L"https://example.org/#i=1 ignored")}}) {
    Started later(folder, arguments);
    ASSERT_TRUE(later.started());
    // A start that became an instance itself would keep running, and wait_exit would return none
    // instead of 0.
    EXPECT_EQ(later.wait_exit(5000), 0u);
    EXPECT_EQ(test::find_main_window(test::id_for(lad), later.pid()), nullptr);
  }
  EXPECT_EQ(first.wait_exit(0), std::nullopt);
  // The same handle shows that the first instance kept its window through all three hand-offs.
  EXPECT_EQ(test::find_main_window(test::id_for(lad), first.pid()), hwnd);
  // Closing through the window lets the program end with its own code 0; the destructor of Started
  // would terminate it with 99.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait_exit(5000), 0u);
}

TEST(Start, DifferentProfilesRunOneInstanceEach) {
  const std::wstring lad_a = test::fresh_local_app_data();
  const std::wstring lad_b = test::fresh_local_app_data();
  Started a(lad_a, L"");
  Started b(lad_b, L"");
  // The search matches the pid as well as the id, so each window is known to belong to its own
  // process.
  HWND window_a = test::wait_main_window(test::id_for(lad_a), a.pid());
  HWND window_b = test::wait_main_window(test::id_for(lad_b), b.pid());
  ASSERT_NE(window_a, nullptr);
  ASSERT_NE(window_b, nullptr);
  // Neither window carries the other profile's property.
  EXPECT_EQ(test::find_main_window(test::id_for(lad_b), a.pid()), nullptr);
  EXPECT_EQ(test::find_main_window(test::id_for(lad_a), b.pid()), nullptr);
  PostMessageW(window_a, WM_CLOSE, 0, 0);
  PostMessageW(window_b, WM_CLOSE, 0, 0);
  EXPECT_EQ(a.wait_exit(5000), 0u);
  EXPECT_EQ(b.wait_exit(5000), 0u);
}

TEST(Start, WaitsForTheFirstStartsWindowThenHandsOver) {
  const std::wstring lad = test::fresh_local_app_data();
  const std::string id = test::id_for(lad);
  // This test is the first start: it owns the mutex but has no window yet.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(id).c_str());
  // The folder name holds a new UUID, so no mutex of this name exists yet and the TRUE above makes
  // this thread the owner.
  ASSERT_NE(mutex, nullptr);
  Started later(lad, L"\"vantro://join/example.org#i=abc\" second");
  ASSERT_TRUE(later.started());
  // Long enough for several attempts at the retry interval of about 100 ms, all of which find no
  // window.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(later.wait_exit(0), std::nullopt);  // still retrying
  const auto window_at = std::chrono::steady_clock::now();
  {
    FakeInstanceWindow window(id);
    window.serve_until_exit(later.process(), 5s);
    EXPECT_EQ(later.wait_exit(0), 0u);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].tag, ULONG_PTR{HANDOFF_TAG});
    // Only the first argument, unquoted, without a terminating zero.
    EXPECT_EQ(window.received[0].text, u"vantro://join/example.org#i=abc");
    // The start must notice the new window by its own retries, well before the 20 s hand-off
    // deadline.
    EXPECT_LT(window.received[0].at - window_at, 2s);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(Start, RetriesWhileTheInstanceRefusesAndHandsAnEmptyText) {
  const std::wstring lad = test::fresh_local_app_data();
  const std::string id = test::id_for(lad);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(id).c_str());
  ASSERT_NE(mutex, nullptr);
  FakeInstanceWindow window(id);
  // Set before the program starts, so that even its first attempt is refused.
  window.answer = 0;
  Started later(lad, L"");
  // Four arrivals give three gaps to measure; the program is still waiting when this returns.
  window.serve_until_exit(later.process(), 10s, 4);
  EXPECT_EQ(later.wait_exit(0), std::nullopt);
  ASSERT_EQ(window.received.size(), 4u);
  // A refused attempt is retried after about 100 ms.
  for (std::size_t i = 1; i < window.received.size(); ++i) {
    const auto gap = window.received[i].at - window.received[i - 1].at;
    EXPECT_GE(gap, 90ms);
    EXPECT_LT(gap, 1s);
  }
  window.answer = 1;
  // No count this time: the four refused texts are still in `received`, and the loop should run
  // until the accepted hand-off ends the process.
  window.serve_until_exit(later.process(), 5s);
  EXPECT_EQ(later.wait_exit(0), 0u);
  ASSERT_FALSE(window.received.empty());
  // The last entry is the accepted one. A start without an argument still sends a message, with a
  // text of zero units.
  EXPECT_EQ(window.received.back().text, u"");
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(Start, AWaitingStartTakesOverAnAbandonedMutex) {
  const std::wstring lad = test::fresh_local_app_data();
  const std::string id = test::id_for(lad);
  // Both events are manual-reset and start unset: `owned` reports that the mutex is taken, `end`
  // lets the owner thread finish.
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A thread owns the mutex and ends without releasing it: abandoned.
  std::thread owner([&] {
    // A mutex is owned by a thread, not by a handle, so abandoning it takes a thread that can end
    // while the test goes on.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(id).c_str());
    SetEvent(owned);
    WaitForSingleObject(end, INFINITE);
    CloseHandle(mutex);
  });
  WaitForSingleObject(owned, 5000);
  Started later(lad, L"");
  std::this_thread::sleep_for(300ms);
  // An ASSERT would return here with `owner` still joinable, and destroying a joinable std::thread
  // ends the whole test program.
  EXPECT_EQ(test::find_main_window(id, later.pid()), nullptr);
  SetEvent(end);
  // The join must follow SetEvent, since the owner waits without a limit. Once it returns the
  // mutex is abandoned, and the waiting start should open its own window.
  owner.join();
  HWND hwnd = test::wait_main_window(id, later.pid(), 5s);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(later.wait_exit(5000), 0u);
  CloseHandle(owned);
  CloseHandle(end);
}

}  // namespace
}  // namespace vantro
