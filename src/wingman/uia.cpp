/*
 * Answers whether the focused field takes a password, using one worker thread that owns the
 * PasswordCheck. Each request is itself the sending end of a one-slot reply channel. A query that
 * can't be queued or isn't answered in time yields unknown, so a slow check can't hold the caller
 * beyond its wait.
 */
#include "wingman/uia.hpp"

#include "base/detached_thread.hpp"
#include "base/fatal.hpp"

namespace vantro {
namespace {

class UiaWorker final : public ThreadBody {
 public:
  UiaWorker(BoundedReceiver<UiaRequest> requests, std::unique_ptr<PasswordCheck> check)
      : requests_(std::move(requests)), check_(std::move(check)) {}
  void run() override {
    // Called here and not in the constructor, so that start and the later checks run on the same
    // thread.
    check_->start();
    while (std::optional<UiaRequest> request = requests_.receive()) {
      // A reply nobody waits for any more goes nowhere.
      (void)request->try_send(check_->focused_password_verdict());
    }
    // The check (and its automation object) goes with the thread.
  }

 private:
  BoundedReceiver<UiaRequest> requests_;
  std::unique_ptr<PasswordCheck> check_;
};

}  // namespace

UiaRequests start_uia_worker(std::unique_ptr<PasswordCheck> check) {
  if (!check) check = system_password_check();
  auto [sender, receiver] = make_bounded_channel<UiaRequest>(1);
  OsResult<void> started = start_detached_thread("", std::make_unique<UiaWorker>(std::move(receiver), std::move(check)));
  if (!started) fatal("The password-field worker could not start.");
  return std::move(sender);
}

PasswordVerdict query_password_field(UiaRequests& requests, std::chrono::milliseconds wait) {
  auto [reply, answer] = make_bounded_channel<PasswordVerdict>(1);
  // With the single slot taken, the query gives up at once instead of queuing behind a slow check.
  if (requests.try_send(std::move(reply)) != TrySend::sent) return PasswordVerdict::unknown;
  return answer.receive_for(wait).value_or(PasswordVerdict::unknown);
}

}  // namespace vantro
