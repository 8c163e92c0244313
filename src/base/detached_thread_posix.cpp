/*
 * Runs a ThreadBody on a detached POSIX thread, handing it over as a raw pointer that thread_main
 * takes back into a unique_ptr.
 */
#include <fcntl.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "base/detached_thread.hpp"

namespace vantro {
namespace {

void* thread_main(void* parameter) {
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(parameter));
  body->run();
  return nullptr;
}

}  // namespace

OsResult<void> start_detached_thread(const char* name, std::unique_ptr<ThreadBody> body) {
  pthread_t thread;
  int error = pthread_create(&thread, nullptr, thread_main, body.get());
  // On failure no thread received the pointer, so `body` still owns the object and destroys it on
  // return.
  if (error != 0) return OsError::from_code(error);
  body.release();  // the thread owns it now
  // Linux limits thread names to 15 bytes.
  if (name != nullptr) pthread_setname_np(thread, std::string(name).substr(0, 15).c_str());
  pthread_detach(thread);
  return Ok{};
}

void set_socket_uninheritable(boost::asio::ip::tcp::socket::native_handle_type socket) noexcept {
  fcntl(socket, F_SETFD, fcntl(socket, F_GETFD) | FD_CLOEXEC);
}

}  // namespace vantro
