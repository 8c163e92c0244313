// The Wingman server with the system's desktop, prompt and password check,
// driven over loopback as the page's frame would: the prompt answered Yes
// by msgbox.exe, moves landing on exact pixels, a key press refused as a
// possible password field (no UI Automation here), and the ends that
// release a held button.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "net/loopback_test_client.hpp"
#include "test_tools_path.hpp"
#include "wingman/wingman.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using test::TestClient;

std::wstring tool(const wchar_t* name) { return L"\"" + testing::test_tool_path(name) + L"\""; }

DWORD run(std::wstring command, bool wait = true) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return 100;
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(pi.hProcess, 20000);
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

class WingmanServerWin : public ::testing::Test {
 protected:
  std::optional<WingmanServer> server;
  uint16_t port = 0;
  std::string token;

  void SetUp() override {
    LaunchUrl url("https", "room.example", std::nullopt);
    server = start_wingman_server(url);
    ASSERT_TRUE(server);
    std::string fragment(url.fragment().value());
    port = static_cast<uint16_t>(std::stoi(fragment.substr(fragment.find("wingmanPort=") + 12)));
    token = fragment.substr(fragment.find("wingmanToken=") + 13);
  }

  // Request, Yes in the real prompt, then the active frame.
  void activate(TestClient& client) {
    std::this_thread::sleep_for(1100ms);  // past the gap after an earlier prompt
    ASSERT_TRUE(client.connect(port));
    auto answer = client.upgrade("/wingman/" + token + "/events", {"Origin: http://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 101);
    client.send(TestClient::frame(1, R"({"type":"request","minutes":2,"helper":"Ann"})"));
    EXPECT_EQ(run(tool(L"msgbox.exe") + L" --pid " + std::to_wstring(GetCurrentProcessId()) +
                  L" --title \"Vantro Wingman\" --timeout 15000 --click yes"),
              0u);
    auto frame = client.read_frame(5000ms);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"state":"active"})");
  }
  static void send(TestClient& client, const std::string& text) { client.send(TestClient::frame(1, text)); }
  static bool left_down() { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }
  static void press_left(TestClient& client) {
    send(client, R"({"type":"button","button":0,"down":true})");
    for (int i = 0; i < 100 && !left_down(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(left_down());
  }
};

TEST_F(WingmanServerWin, CommandsActBehindTheChecksUntilThePulseGap) {
  TestClient client;
  activate(client);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  send(client, R"({"type":"move","x":65535,"y":65535})");
  POINT p{};
  for (int i = 0; i < 100 && !(GetCursorPos(&p) && p.x == w - 1 && p.y == h - 1); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(p.x, w - 1);
  EXPECT_EQ(p.y, h - 1);
  send(client, R"({"type":"move","x":0,"y":0})");
  for (int i = 0; i < 100 && !(GetCursorPos(&p) && p.x == 0 && p.y == 0); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // With a foreground window on the shared monitor, but no UI Automation,
  // a key press cannot be cleared and is refused.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"focus", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  send(client, R"({"type":"key","key":81,"down":true})");
  auto frame = client.read_frame(3000ms);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, R"({"state":"password"})");
  EXPECT_EQ(GetAsyncKeyState(81) & 0x8000, 0);
  press_left(client);
  // No pulse: the session ends and the button comes up.
  EXPECT_TRUE(client.ends_without_close(5000ms));
  for (int i = 0; i < 100 && left_down(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(left_down());
  DestroyWindow(window);
}

TEST_F(WingmanServerWin, CtrlAltF12EndsAndReleases) {
  TestClient client;
  activate(client);
  press_left(client);
  EXPECT_EQ(run(tool(L"send_keys.exe") + L" down:ctrl down:alt down:f12 sleep:150 up:f12 up:alt up:ctrl"), 0u);
  EXPECT_TRUE(client.ends_without_close(5000ms));
  EXPECT_FALSE(left_down());
}

TEST_F(WingmanServerWin, ANewOpeningEndsAndReleases) {
  TestClient client;
  activate(client);
  press_left(client);
  LaunchUrl next("https", "room.example", std::nullopt);
  server = start_wingman_server(next);  // the old handle drops here
  EXPECT_FALSE(left_down());
  EXPECT_TRUE(client.ends_without_close(5000ms));
}

}  // namespace
}  // namespace vantro
