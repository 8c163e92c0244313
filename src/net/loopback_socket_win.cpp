#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "net/loopback_socket.hpp"

namespace vantro {
namespace {

// Windows Sockets 2.2, started once for the whole process before the first
// listener and never cleaned up (servers live until the process ends).
int start_winsock() noexcept {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result;
}

}  // namespace

OsResult<LoopbackListener> open_loopback_listener() noexcept {
  if (int code = start_winsock(); code != 0) return OsError::from_code(code);
  // Created by hand rather than by Asio: only WSASocketW can make the socket
  // non-inheritable from the start, and Asio's IOCP needs it overlapped.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return OsError::from_code(WSAGetLastError());
  auto fail = [s] {
    OsError error = OsError::from_code(WSAGetLastError());
    closesocket(s);
    return error;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
  if (listen(s, 128) != 0) return fail();
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail();
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return fail();
  return LoopbackListener(s, ntohs(address.sin_port));
}

void close_native_socket(NativeSocket socket) noexcept { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace vantro
