#pragma once

// The instance id: one running launcher per value of LOCALAPPDATA, that is,
// per Windows user profile. 16 lower-case hex digits of FNV-1a 64 over the
// UTF-8 of the lower-cased value.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantro {

// Reads LOCALAPPDATA from the environment (unset or not valid Unicode: the
// empty text). Any thread.
std::string instance_id();

// The id of a value given as UTF-16 (Windows) or UTF-8 (Linux); text that is
// not valid Unicode counts as empty.
std::string instance_id_of_utf16(std::u16string_view value);
std::string instance_id_of_utf8(std::string_view value);

std::uint64_t fnv1a_64(std::string_view bytes) noexcept;

}  // namespace vantro
