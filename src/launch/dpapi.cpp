#include "launch/dpapi.hpp"

#include <cstdint>

namespace vantro {

OsResult<std::string> dpapi_crypt(std::string_view data, std::string_view label, bool protect) {
  // The system's blob lengths are 32-bit; refuse before calling it.
  if (data.size() > UINT32_MAX) {
    return OsError::make(ErrorKind::other, "data too large to protect");
  }
  return dpapi_transform(data, sha256(label), protect);
}

}  // namespace vantro
