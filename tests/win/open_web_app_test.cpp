// open_web_app under Wine with a stand-in browser. The stand-in is this very
// test program copied to Microsoft\Edge\Application\msedge.exe: started with
// "--app=" it records its command line, fetches the address as a browser's
// own navigation would, records the answer and ends before any test runs.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "browser_launch/browser_record.hpp"
#include "url/form_urlencoded.hpp"
#include "shortcuts/shortcut.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "app/open_web_app_win.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"
#include "zero_metrics/zero_metrics.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const wchar_t* OUT_VARIABLE = L"VANTRO_TEST_STANDIN_OUT";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in browser's whole life.
void run_stand_in(const std::wstring& address) {
  wchar_t out_dir[1024];
  if (GetEnvironmentVariableW(OUT_VARIABLE, out_dir, 1024) == 0) return;
  const fs::path out(out_dir);
  write_text(out / "cmdline.tmp", wide_to_utf8(GetCommandLineW()));
  fs::rename(out / "cmdline.tmp", out / "cmdline.txt");
  write_text(out / "pid.txt", std::to_string(GetCurrentProcessId()));
  // "http://127.0.0.1:{port}/open"
  const std::string text = wide_to_utf8(address);
  const std::string host = text.substr(7, text.find('/', 7) - 7);
  const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.find(':') + 1)));
  std::string response;
  {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    if (!error) {
      const std::string request = "GET " + text.substr(7 + host.size()) + " HTTP/1.1\r\nHost: " + host +
                                  "\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
                                  "Sec-Fetch-Dest: document\r\nConnection: close\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(request), error);
      boost::asio::read(socket, boost::asio::dynamic_buffer(response), error);
    }
  }
  write_text(out / "response.tmp", response);
  fs::rename(out / "response.tmp", out / "response.txt");
}

// Runs before the test framework: a start as the stand-in never reaches it.
const bool STAND_IN = [] {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool stand_in = args != nullptr && count >= 2 && wcsncmp(args[1], L"--app=", 6) == 0;
  if (stand_in) {
    run_stand_in(args[1] + 6);
    ExitProcess(0);
  }
  LocalFree(args);
  return false;
}();

// Whether a connection to the loopback port is accepted.
bool connects(uint16_t port) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

struct TestWindow {
  HWND hwnd = nullptr;
  TestWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VantroOpenWebAppTest";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }
  ~TestWindow() {
    if (hwnd != nullptr) DestroyWindow(hwnd);
  }
};

// Combinations no other test uses: the hot keys are global, and the tests
// of one run share the desktop.
constexpr uint32_t TEST_MODIFIERS = MODIFIER_ALT | MODIFIER_CTRL | MODIFIER_SHIFT;
const StoredBindings TEST_BINDINGS{{VK_F13, TEST_MODIFIERS}, {VK_F14, TEST_MODIFIERS}, {VK_F15, TEST_MODIFIERS}};

// Whether nothing holds the test's Clutch, Whisper and Echo combinations
// on the window (a registration here succeeds only when the id is free).
bool default_hot_keys_free(HWND hwnd) {
  bool free = true;
  // 330 and 331 are the voice keys' ids; any free combination tells.
  for (auto [id, key] : {std::pair{320, VK_F13}, std::pair{322, VK_F14}, std::pair{324, VK_F15},
                         std::pair{330, VK_F16}, std::pair{331, VK_F17}}) {
    if (RegisterHotKey(hwnd, id, MOD_ALT | MOD_CONTROL | MOD_SHIFT, key)) {
      UnregisterHotKey(hwnd, id);
    } else {
      free = false;
    }
  }
  return free;
}

class OpenWebApp : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = fs::path(temp) / ("vantro-open-" + std::to_string(GetCurrentProcessId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "pf86");
    fs::create_directories(root / "out");
    SetEnvironmentVariableW(L"ProgramFiles(x86)", (root / "pf86").c_str());
    SetEnvironmentVariableW(L"ProgramFiles", (root / "none").c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root / "Local AppData").c_str());
    SetEnvironmentVariableW(OUT_VARIABLE, (root / "out").c_str());
    ASSERT_TRUE(save_shortcuts(TEST_BINDINGS));
    ASSERT_NE(window.hwnd, nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path install_stand_in() const {
    auto folder = root / "pf86" / "Microsoft" / "Edge" / "Application";
    fs::create_directories(folder);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::copy_file(self, folder / "msedge.exe");
    return folder / "msedge.exe";
  }

  std::string wait_for(const char* name) {
    const auto path = root / "out" / name;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (fs::exists(path)) return read_text(path);
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // A running session's zero-metrics handle and a browser of an earlier
  // start; returns the handle's slot, to see whether it was closed.
  static BrowserReader earlier_session(UiState& state) {
    auto [handle, reader] = make_browser_slot();
    state.zero_server.emplace(std::move(handle));
    BROWSER_PID.store(77);
    return std::move(reader);
  }

  static bool closed(const BrowserReader& reader) { return (reader.slot()->version() & 1) != 0; }

  static LaunchUrl join_url() {
    LaunchUrl url("https", "example.test", std::nullopt);
    url.set_fragment("join=0123456789abcdefABCDEF0123456789");
    return url;
  }

  fs::path root;
  TestWindow window;
};

TEST_F(OpenWebApp, OpensTheBrowserThroughTheHandOff) {
  install_stand_in();
  UiState state;
  auto opened = open_web_app(state, window.hwnd, join_url());
  ASSERT_TRUE(opened.ok()) << opened.error();

  const std::string command_line = wait_for("cmdline.txt");
  ASSERT_FALSE(command_line.empty());
  const std::string response = wait_for("response.txt");
  ASSERT_FALSE(response.empty());

  // Exactly the hand-off address and the five profile arguments; the
  // profile path holds a blank and is quoted.
  const std::string prefix = "--app=http://127.0.0.1:";
  auto app = command_line.find(prefix);
  ASSERT_NE(app, std::string::npos) << command_line;
  auto port_end = command_line.find("/open ", app);
  ASSERT_NE(port_end, std::string::npos) << command_line;
  const std::string port = command_line.substr(app + prefix.size(), port_end - app - prefix.size());
  // The browser path keeps the forward slashes of its relative part.
  const std::string expected = wide_to_utf8((root / "pf86").native()) +
                               "\\Microsoft/Edge/Application/msedge.exe --app=http://127.0.0.1:" + port +
                               "/open \"--user-data-dir=" + wide_to_utf8((root / "Local AppData").native()) +
                               "\\VantroChat\\Browser\" --no-first-run --no-default-browser-check "
                               "--disable-sync --disable-features=msImplicitSignin,msEdgeSignin";
  EXPECT_EQ(command_line, expected);
  EXPECT_EQ(command_line.find('#'), std::string::npos);
  EXPECT_EQ(command_line.find("join"), std::string::npos);

  EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 303") << response;
  const std::string marker = "\r\nLocation: ";
  auto at = response.find(marker);
  ASSERT_NE(at, std::string::npos) << response;
  const std::string location = response.substr(at + marker.size(), response.find("\r\n", at + 2) - at - marker.size());
  const std::string invite = "https://example.test/#join=0123456789abcdefABCDEF0123456789&";
  ASSERT_EQ(location.substr(0, invite.size()), invite) << location;

  // The three event links follow the invite, in order, each with its port,
  // token and form-urlencoded label; then the other servers' keys in their
  // start order: zero metrics, the account link, Wingman, the voice keys last.
  ASSERT_TRUE(state.clutch_binding && state.whisper_binding && state.echo_binding);
  std::vector<std::pair<std::string, std::string>> keys;
  std::string rest = location.substr(invite.size());
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    auto pair = rest.substr(start, end - start);
    keys.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    start = end + 1;
  }
  // After the event links, each server's keys in start order.
  const std::vector<std::string> server_keys = {"zeroPort",    "zeroToken",    "accountPort", "accountToken",
                                                "appVersion",  "appKind",      "wingmanPort", "wingmanToken",
                                                "voicePort",   "voiceToken"};
  ASSERT_EQ(keys.size(), 9 + server_keys.size()) << location;
  for (size_t i = 0; i < server_keys.size(); ++i) {
    EXPECT_EQ(keys[9 + i].first, server_keys[i]) << location;
    if (server_keys[i].ends_with("Token")) {
      EXPECT_EQ(keys[9 + i].second.size(), 36u);
    }
  }
  EXPECT_EQ(keys[13].second, "0.11.0");
  EXPECT_EQ(keys[14].second, "portable");
  EXPECT_TRUE(state.account_server.has_value());
  EXPECT_TRUE(state.zero_server.has_value());
  EXPECT_TRUE(state.wingman_server.has_value());
  EXPECT_TRUE(state.voice_key_state);
  const char* names[] = {"clutch", "whisper", "echo"};
  const ShortcutBinding* bindings[] = {&*state.clutch_binding, &*state.whisper_binding, &*state.echo_binding};
  for (int i = 0; i < 3; ++i) {
    const std::string name = names[i];
    EXPECT_EQ(keys[3 * i].first, name + "Port");
    EXPECT_EQ(keys[3 * i + 1].first, name + "Token");
    EXPECT_EQ(keys[3 * i + 1].second.size(), 36u);
    EXPECT_EQ(keys[3 * i + 2].first, name + "Binding");
    const auto& registration = bindings[i]->registration;
    EXPECT_EQ(keys[3 * i + 2].second, form_urlencode(shortcut_label(registration.modifiers, registration.key)));
    EXPECT_NE(keys[3 * i + 2].second.find("%2B"), std::string::npos) << keys[3 * i + 2].second;
  }
  EXPECT_TRUE(state.zero_server);
  EXPECT_EQ(command_line.find(keys[1].second), std::string::npos);

  EXPECT_EQ(std::to_string(BROWSER_PID.load()), wait_for("pid.txt"));
  EXPECT_TRUE(state.session_opened);
  EXPECT_TRUE(fs::is_directory(root / "Local AppData" / "VantroChat"));
  EXPECT_FALSE(default_hot_keys_free(window.hwnd));

  // A second opening replaces the session: the same hot-key ids again.
  fs::remove(root / "out" / "cmdline.txt");
  fs::remove(root / "out" / "response.txt");
  auto again = open_web_app(state, window.hwnd, join_url());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(wait_for("response.txt").empty());
  ASSERT_TRUE(state.clutch_binding && state.whisper_binding && state.echo_binding);
  EXPECT_EQ(state.clutch_binding->registration.id, 320);
  EXPECT_EQ(state.whisper_binding->registration.id, 322);
  EXPECT_EQ(state.echo_binding->registration.id, 324);

  state = UiState{};  // dropping the session lets every hot key go
  EXPECT_TRUE(default_hot_keys_free(window.hwnd));
}

TEST_F(OpenWebApp, TakenHotKeysLeaveTheirLinksOut) {
  install_stand_in();
  // Another window holds the three combinations, so none registers (they
  // are not the defaults, so there is no fallback either).
  TestWindow other;
  for (auto [id, key] : {std::pair{1, VK_F13}, std::pair{2, VK_F14}, std::pair{3, VK_F15}})
    ASSERT_TRUE(RegisterHotKey(other.hwnd, id, MOD_ALT | MOD_CONTROL | MOD_SHIFT, key));
  UiState state;
  auto opened = open_web_app(state, window.hwnd, join_url());
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string response = wait_for("response.txt");
  // Only the other servers' keys follow the invite, the zero-metrics server first.
  EXPECT_NE(response.find("\r\nLocation: https://example.test/#join=0123456789abcdefABCDEF0123456789&zeroPort="),
            std::string::npos)
      << response;
  EXPECT_EQ(response.find("clutchPort="), std::string::npos) << response;
  EXPECT_FALSE(state.clutch_binding || state.whisper_binding || state.echo_binding);
  EXPECT_TRUE(state.session_opened);
  for (int id : {1, 2, 3}) UnregisterHotKey(other.hwnd, id);
}

TEST_F(OpenWebApp, OpeningEndsAHostCheckUnderWay) {
  install_stand_in();
  UiState state;
  // The remembered room's check runs, its open may wait on the splash's
  // minimum, and the retry page's timer may run.
  state.pending_room = LastRoom{"https://rooms.example:8443", "Lobby", "abc", "", false};
  state.host_check_generation = 4;
  state.host_check_running = true;
  SetTimer(window.hwnd, TIMER_SPLASH_MIN, 60000, nullptr);
  SetTimer(window.hwnd, TIMER_INVITE_RETRY, TIMER_INVITE_RETRY_MS, nullptr);
  ASSERT_TRUE(open_web_app(state, window.hwnd, join_url()).ok());
  EXPECT_FALSE(wait_for("response.txt").empty());
  // That check's answer is stale now, and nothing is left to open the room.
  EXPECT_GT(state.host_check_generation, 4u);
  EXPECT_FALSE(state.host_check_running);
  EXPECT_FALSE(state.pending_room);
  EXPECT_FALSE(KillTimer(window.hwnd, TIMER_SPLASH_MIN));
  EXPECT_FALSE(KillTimer(window.hwnd, TIMER_INVITE_RETRY));
}

TEST_F(OpenWebApp, NoBrowserLeavesTheSessionAlone) {
  UiState state;
  auto slot = earlier_session(state);
  auto opened = open_web_app(state, window.hwnd, join_url());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Install Microsoft Edge or Google Chrome to open this Windows app.");
  EXPECT_TRUE(state.zero_server.has_value());
  EXPECT_FALSE(closed(slot));
  EXPECT_FALSE(state.session_opened);
  EXPECT_EQ(BROWSER_PID.load(), 77u);
  EXPECT_FALSE(fs::exists(root / "Local AppData" / "VantroChat" / "Browser"));
}

TEST_F(OpenWebApp, BrowserThatCannotStartUndoesTheSession) {
  // A directory of that name is passed over; a file that is no program
  // is found but cannot be started.
  auto folder = root / "pf86" / "Microsoft" / "Edge" / "Application";
  fs::create_directories(folder);
  write_text(folder / "msedge.exe", "not a program");
  UiState state;
  auto previous = earlier_session(state);
  auto opened = open_web_app(state, window.hwnd, join_url());
  ASSERT_FALSE(opened.ok());
  const std::string start = "The VantroChat window could not open. ";
  EXPECT_EQ(opened.error().substr(0, start.size()), start) << opened.error();
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
  // The previous session was stopped and the new one undone.
  EXPECT_TRUE(closed(previous));
  EXPECT_FALSE(state.zero_server || state.account_server || state.wingman_server || state.voice_key_state);
  EXPECT_FALSE(state.clutch_binding || state.whisper_binding || state.echo_binding);
  EXPECT_TRUE(default_hot_keys_free(window.hwnd));
  EXPECT_FALSE(state.session_opened);
  EXPECT_EQ(BROWSER_PID.load(), 77u);
}

TEST_F(OpenWebApp, FailedReopeningStopsTheEarlierLinkServers) {
  auto browser = install_stand_in();
  UiState state;
  ASSERT_TRUE(open_web_app(state, window.hwnd, join_url()).ok());
  const std::string response = wait_for("response.txt");
  std::vector<uint16_t> ports;
  for (const char* key : {"clutchPort=", "whisperPort=", "echoPort="}) {
    auto at = response.find(key);
    ASSERT_NE(at, std::string::npos) << response;
    ports.push_back(static_cast<uint16_t>(std::stoi(response.substr(at + strlen(key)))));
  }
  for (auto port : ports) EXPECT_TRUE(connects(port)) << port;

  // The next opening finds a browser that cannot start.
  // The stand-in may still be ending, which keeps its file in use a moment.
  std::error_code in_use;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !fs::remove(browser, in_use) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  write_text(browser, "not a program");
  auto opened = open_web_app(state, window.hwnd, join_url());
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(default_hot_keys_free(window.hwnd));
  EXPECT_TRUE(state.session_opened);  // from the first opening; never cleared
  for (auto port : ports) {
    bool refused = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !refused && std::chrono::steady_clock::now() < until;) {
      refused = !connects(port);
      if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "link server on " << port << " still accepts";
  }
}

}  // namespace
}  // namespace vantro
