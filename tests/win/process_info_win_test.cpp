#include <windows.h>

#include <gtest/gtest.h>

#include "zero_metrics/process_info.hpp"

namespace vantro {
namespace {

uint64_t creation_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

TEST(ProcessInfo, RunningProcessHasItsCreationTime) {
  auto info = process_info(GetCurrentProcessId());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->created, creation_of(GetCurrentProcess()));
  EXPECT_TRUE(info->ram);
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
}

TEST(ProcessInfo, PrivateWorkingSetIsNeverReportedAsZero) {
  // Wine fills the larger counters but leaves the private working set 0;
  // such a reading stands for a missing figure, not an empty process.
  auto info = process_info(GetCurrentProcessId());
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->ram);
  EXPECT_GT(*info->ram, 0u);
  if (info->ram_private) {
    EXPECT_GT(*info->ram_private, 0u);
  }
}

TEST(ProcessInfo, ChildProcessIsMeasuredUntilItEnds) {
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &child));
  auto info = process_info(child.dwProcessId);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->created, creation_of(child.hProcess));
  EXPECT_NE(info->created, process_info(GetCurrentProcessId())->created);
  TerminateProcess(child.hProcess, STILL_ACTIVE);
  WaitForSingleObject(child.hProcess, 10000);
  // It has ended with the code a running process reports, and the exit
  // code is all the check has: it still reads as running. (Our handle keeps
  // the pid from being reused meanwhile.)
  EXPECT_TRUE(process_info(child.dwProcessId).has_value());
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

TEST(ProcessInfo, EndedOrUnknownProcessHasNone) {
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &child));
  WaitForSingleObject(child.hProcess, 10000);
  // The handle keeps the ended process's id from being reused meanwhile.
  EXPECT_FALSE(process_info(child.dwProcessId));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(process_info(0xFFFFFFF0u));
}

}  // namespace
}  // namespace vantro
