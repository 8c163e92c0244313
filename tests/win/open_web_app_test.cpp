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

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "browser_record.hpp"
#include "open_web_app_win.hpp"
#include "utf.hpp"
#include "zero_metrics.hpp"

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

// Whether nothing holds the Clutch, Whisper and Echo default combinations
// on the window (a registration here succeeds only when the id is free).
bool default_hot_keys_free(HWND hwnd) {
  const UINT ctrl_shift = MOD_CONTROL | MOD_SHIFT;
  bool free = true;
  for (auto [id, key] : {std::pair{320, VK_F8}, std::pair{322, VK_F10}, std::pair{324, VK_F7}}) {
    if (RegisterHotKey(hwnd, id, ctrl_shift, key)) {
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
    ASSERT_NE(window.hwnd, nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path install_stand_in() {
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
  EXPECT_NE(response.find("\r\nLocation: https://example.test/#join=0123456789abcdefABCDEF0123456789"),
            std::string::npos)
      << response;

  EXPECT_EQ(std::to_string(BROWSER_PID.load()), wait_for("pid.txt"));
  EXPECT_TRUE(state.session_opened);
  EXPECT_TRUE(fs::is_directory(root / "Local AppData" / "VantroChat"));
  // No link server starts in this build, so every hot key is let go again.
  EXPECT_FALSE(state.clutch_binding || state.whisper_binding || state.echo_binding);
  EXPECT_TRUE(default_hot_keys_free(window.hwnd));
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
  EXPECT_FALSE(fs::exists(root / "Local AppData"));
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

}  // namespace
}  // namespace vantro
