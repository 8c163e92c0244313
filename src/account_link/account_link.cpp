#include "account_link/account_link.hpp"

namespace vantro {

OsResult<AccountLinkHandle> start_account_link(LaunchUrl&) {
  return OsError::make(ErrorKind::other, "the account link is not available");
}

}  // namespace vantro
