/*
 * Checks how arguments are quoted and joined into one Windows command line, so that a program
 * splitting it by the usual Windows rules gets the same arguments back.
 */
#include "base/command_line.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

TEST(CommandLine, ArgumentsAreQuotedOnlyWhenNeeded) {
  const struct {
    std::wstring argument;
    std::wstring expected;
  } cases[] = {
      {L"--no-first-run", L"--no-first-run"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"--user-data-dir=C:\\Users\\A B\\AppData\\Local\\VantroChat\\Browser",
       L"\"--user-data-dir=C:\\Users\\A B\\AppData\\Local\\VantroChat\\Browser\""},
      // Backslashes are literal unless a quote follows them.
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"a\\\\\\\"b"},
      {L"x\"", L"x\\\""},
  };
  for (const auto& c : cases) {
    std::wstring line;
    append_windows_argument(line, c.argument);
    EXPECT_EQ(line, c.expected) << std::string(c.argument.begin(), c.argument.end());
  }
}

TEST(CommandLine, ProgramAndArgumentsJoinedBySpaces) {
  // The program path follows the same quoting rule for its spaces, and its mixed slashes are left
  // as they are.
  EXPECT_EQ(windows_command_line(L"C:\\Program Files (x86)\\Microsoft/Edge/Application/msedge.exe",
                                 {L"--app=http://127.0.0.1:5000/open", L"--no-first-run"}),
            L"\"C:\\Program Files (x86)\\Microsoft/Edge/Application/msedge.exe\" "
            L"--app=http://127.0.0.1:5000/open --no-first-run");
  EXPECT_EQ(windows_command_line(L"C:\\b.exe", {}), L"C:\\b.exe");
}

}  // namespace
}  // namespace vantro
