#include "music_helper/child_runner.hpp"

namespace vantro {

// The Linux build tests what is built around the runner with a runner of
// its own (set_child_runner); it starts no outside program itself.
OsResult<ChildOutput> run_in_job(const ChildCommand&, std::chrono::milliseconds) {
  return OsError::make(ErrorKind::other, "outside programs are run only on Windows");
}

}  // namespace vantro
