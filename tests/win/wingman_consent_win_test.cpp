// The remote-control consent with the program's real prompt, answered from
// another process by msgbox.exe as a user's click would.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_tools_path.hpp"
#include "wingman/wingman_consent.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

// msgbox.exe answering the first "Vantro Wingman" box of this process.
class BoxAnswer {
 public:
  // Starts the helper and returns without waiting for it. It has to run before
  // run_wingman_consent, because that call holds this thread until the box is answered.
  explicit BoxAnswer(const wchar_t* button) {
    std::wstring command = L"\"" + testing::test_tool_path(L"msgbox.exe") + L"\" --pid " +
                           std::to_wstring(GetCurrentProcessId()) +
                           L" --title \"Vantro Wingman\" --timeout 20000 --click " + button;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write to the command line it is given, so it gets the string's own buffer
    // and not a literal.
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &si, &process_);
  }
  // Waits for the helper to end before the next block starts another one. If the process never
  // started there are no handles to wait on or close.
  ~BoxAnswer() {
    if (!started_) return;
    WaitForSingleObject(process_.hProcess, 20000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }
  DWORD exit_code() {
    WaitForSingleObject(process_.hProcess, 20000);
    // 99 stays only if the exit code cannot be read, and a helper still running after the wait
    // reads as 259 (STILL_ACTIVE); both fail the tests' check for 0.
    DWORD code = 99;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(WingmanConsentWin, YesGrantsTheScreenNoGrantsNothing) {
  std::this_thread::sleep_for(1100ms);  // past the gap after any earlier prompt
  {
    BoxAnswer answer(L"yes");
    ASSERT_TRUE(answer.started());
    std::optional<SharedMonitor> shared = run_wingman_consent("Ann", "https://yes.example", 3);
    EXPECT_EQ(answer.exit_code(), 0u);
    ASSERT_TRUE(shared);
    // Windows puts the primary monitor's top-left pixel at 0,0, so this expects the primary
    // monitor to be the shared one.
    EXPECT_EQ(shared->monitor, (DesktopRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    EXPECT_EQ(shared->virtual_screen.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_TRUE(monitor_layout_unchanged(system_desktop_api(), *shared));
  }
  std::this_thread::sleep_for(1100ms);
  {
    BoxAnswer answer(L"no");
    ASSERT_TRUE(answer.started());
    EXPECT_FALSE(run_wingman_consent("Ann", "https://no.example", 3));
    EXPECT_EQ(answer.exit_code(), 0u);
  }
}

}  // namespace
}  // namespace vantro
