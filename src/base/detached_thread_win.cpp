#include <windows.h>

#include "base/detached_thread.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

DWORD WINAPI thread_main(void* parameter) {
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(parameter));
  body->run();
  return 0;
}

}  // namespace

OsResult<void> start_detached_thread(const char* name, std::unique_ptr<ThreadBody> body) {
  HANDLE thread = CreateThread(nullptr, 0, thread_main, body.get(), CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return OsError::last();
  body.release();  // the thread owns it now
  // The name only helps debuggers. MinGW's headers lack the call, so it is
  // looked up; a system without it leaves the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr && name != nullptr) set_description(thread, utf8_to_wide(name).c_str());
  ResumeThread(thread);
  CloseHandle(thread);
  return Ok{};
}

void set_socket_uninheritable(boost::asio::ip::tcp::socket::native_handle_type socket) noexcept {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace vantro
