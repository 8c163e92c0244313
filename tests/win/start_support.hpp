#pragma once

// Starting vantro-chat.exe from a test with its own LOCALAPPDATA, and
// finding its windows. Wine rebuilds LOCALAPPDATA for programs started from
// Linux, so the test, a Windows process, sets it in the child's environment.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch/instance.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro::test {

inline std::wstring program_path() {
  // Test programs live in build/windows/tests, the program one folder up.
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\'));
  return path + L"\\vantro-chat.exe";
}

// A fresh folder to act as one user's LOCALAPPDATA.
inline std::wstring fresh_local_app_data() {
  std::wstring temp(MAX_PATH, L'\0');
  temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  std::wstring folder = temp + L"vantro-start-" + utf8_to_wide(new_uuid_v4());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

inline std::string id_for(const std::wstring& local_app_data) {
  return instance_id_of_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(local_app_data.data()),
                                                  local_app_data.size()));
}

// This process's environment with LOCALAPPDATA replaced.
inline std::vector<wchar_t> environment_with(const std::wstring& local_app_data) {
  std::vector<wchar_t> block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"LOCALAPPDATA=", 13) == 0) continue;
    block.insert(block.end(), entry, entry + wcslen(entry) + 1);
  }
  FreeEnvironmentStringsW(strings);
  const std::wstring mine = L"LOCALAPPDATA=" + local_app_data;
  block.insert(block.end(), mine.c_str(), mine.c_str() + mine.size() + 1);
  block.push_back(0);
  return block;
}

class Started {
 public:
  Started(const std::wstring& local_app_data, const std::wstring& arguments) {
    std::wstring command = L"\"" + program_path() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    std::vector<wchar_t> environment = environment_with(local_app_data);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              environment.data(), nullptr, &startup, &info_) != 0;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }

  bool started() const { return started_; }
  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }

  // The exit code, or none while it still runs after `ms`.
  std::optional<DWORD> wait_exit(DWORD ms) const {
    if (WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

inline DWORD window_pid(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// The main window of instance `id`, when process `pid` has one.
inline HWND find_main_window(const std::string& id, DWORD pid) {
  const std::wstring property = L"VantroChat.Instance." + utf8_to_wide(id);
  for (HWND w = FindWindowExW(nullptr, nullptr, L"VantroChatInviteWindow", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"VantroChatInviteWindow", nullptr)) {
    if (GetPropW(w, property.c_str()) != nullptr && window_pid(w) == pid) return w;
  }
  return nullptr;
}

inline HWND wait_main_window(const std::string& id, DWORD pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND w = find_main_window(id, pid)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// A window of the process `pid` of class `class_name`, within `limit`.
inline HWND wait_window_of(DWORD pid, const wchar_t* class_name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (HWND w = FindWindowExW(nullptr, nullptr, class_name, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, class_name, nullptr)) {
      if (window_pid(w) == pid) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

inline std::wstring window_text(HWND hwnd) {
  std::wstring text(512, L'\0');
  text.resize(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())));
  return text;
}

// Sends a WM_COPYDATA as a later start would; the answer, or none.
inline std::optional<LRESULT> send_copy_data(HWND target, ULONG_PTR tag, const void* data, DWORD bytes) {
  COPYDATASTRUCT copy{};
  copy.dwData = tag;
  copy.cbData = bytes;
  copy.lpData = const_cast<void*>(data);
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG, 5000,
                          &answer) == 0) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(answer);
}

}  // namespace vantro::test
