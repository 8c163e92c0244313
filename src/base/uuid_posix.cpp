/*
 * Fills the buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/uuid.hpp"

namespace vantro {

OsResult<void> os_random_bytes(uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(data + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError::last();
    }
    done += static_cast<size_t>(got);
  }
  return Ok{};
}

}  // namespace vantro
