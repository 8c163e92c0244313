// Reading another process's command line, also where the system has no
// command-line query of its own (Wine): this process and a stand-in
// browser started with a profile folder whose name holds a blank and a
// non-ASCII letter.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "zero_metrics/process_command_line_win.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path test_tools() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path().parent_path() / "test-tools";
}

TEST(ProcessCommandLine, ThisProcess) {
  const std::optional<std::string> line = process_command_line(GetCurrentProcessId());
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, wide_to_utf8(GetCommandLineW()));
}

TEST(ProcessCommandLine, AnotherProcessAsItWasStarted) {
  const fs::path program = test_tools() / "msedge.exe";
  std::wstring line = L"\"" + program.native() +
                      L"\" \"--user-data-dir=C:\\Users\\Zo\u00eb B\\AppData\\Local\\VantroChat\\Browser\" --no-first-run";
  SetEnvironmentVariableW(L"VANTRO_STANDIN_WINDOW", L"none");
  SetEnvironmentVariableW(L"VANTRO_STANDIN_LIFETIME_MS", L"30000");
  SetEnvironmentVariableW(L"VANTRO_STANDIN_LOG", (fs::temp_directory_path() / "vantro-cmdline-standin.jsonl").c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring mutable_line = line;
  ASSERT_TRUE(CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info));
  std::optional<std::string> read;
  for (auto until = std::chrono::steady_clock::now() + 10s; !read && std::chrono::steady_clock::now() < until;) {
    read = process_command_line(info.dwProcessId);
    if (!read) std::this_thread::sleep_for(20ms);
  }
  TerminateProcess(info.hProcess, 0);
  WaitForSingleObject(info.hProcess, 5000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, wide_to_utf8(line));
}

TEST(ProcessCommandLine, NoSuchProcess) { EXPECT_FALSE(process_command_line(0xFFFFFFF0u)); }

}  // namespace
}  // namespace vantro
