/*
 * Opens the loopback listener with POSIX calls; a failure after socket() goes through one lambda
 * that closes the descriptor.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/loopback_socket.hpp"

namespace vantro {

OsResult<LoopbackListener> open_loopback_listener() noexcept {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return OsError::last();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  auto fail = [fd] {
    // Taken before close(), which can overwrite errno.
    OsError error = OsError::last();
    ::close(fd);
    return error;
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(fd, 128) != 0) return fail();
  socklen_t length = sizeof address;
  // Overwrites address, whose port was 0, with the port bind() chose, in network byte order.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail();
  // Read first because F_SETFL replaces the whole set of status flags.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
  return LoopbackListener(fd, ntohs(address.sin_port));
}

void close_native_socket(NativeSocket socket) noexcept { ::close(socket); }

}  // namespace vantro
