#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace vantro {

// Fills the buffer from the operating system's random source.
[[nodiscard]] OsResult<void> os_random_bytes(uint8_t* data, size_t size);

// A random UUID version 4 (RFC 4122 variant), lower-case and hyphenated,
// 36 characters. No random bytes is fatal:
// "could not retrieve random bytes for uuid: {error}".
std::string new_uuid_v4();

// The same, for work that runs on behalf of one request (a server's blocking
// pool): no random bytes ends only that request, with the system's error.
[[nodiscard]] OsResult<std::string> try_new_uuid_v4();

// Whether the text is of the form new_uuid_v4 writes: lower-case hex,
// hyphenated, version 4, RFC 4122 variant.
bool is_uuid_v4_text(std::string_view text) noexcept;

// The text form of 16 bytes with the version and variant bits set.
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

}  // namespace vantro
