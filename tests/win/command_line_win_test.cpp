// The quoting read back by the system's own command-line parser.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/command_line.hpp"

namespace vantro {
namespace {

// Each argument must come back from CommandLineToArgvW exactly as given, the empty one, the
// trailing backslashes and the inner quotes included.
TEST(CommandLineWin, SystemParserReadsTheArgumentsBack) {
  const std::vector<std::wstring> arguments = {
      L"--app=http://127.0.0.1:5000/open",
      L"--user-data-dir=C:\\Users\\A B\\AppData\\Local\\VantroChat\\Browser",
      L"",
      L"trailing\\",
      L"blank and trailing\\",
      L"two\\\\",
      L"quote\"inside",
      L"\\\"",
      L"tab\there",
      L"\\\\server\\share",
  };
  const std::wstring line = windows_command_line(L"C:\\Program Files\\b.exe", arguments);
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The parser counts the program path as entry 0, so the ten arguments give 11. A dropped empty
  // argument or a split at a blank stops the test here, before parsed[i + 1] is read.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_STREQ(parsed[0], L"C:\\Program Files\\b.exe");
  for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]) << i;
  LocalFree(parsed);
}

}  // namespace
}  // namespace vantro
