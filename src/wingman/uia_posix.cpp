#include "wingman/uia.hpp"

namespace vantro {
namespace {

// No windows and no automation here: nothing can tell.
class PosixPasswordCheck final : public PasswordCheck {
 public:
  void start() override {}
  PasswordVerdict focused_password_verdict() override { return PasswordVerdict::unknown; }
};

}  // namespace

std::unique_ptr<PasswordCheck> system_password_check() { return std::make_unique<PosixPasswordCheck>(); }

}  // namespace vantro
