#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace vantro {

// Why a music operation gave nothing; the page sees only the text.
enum class MusicReason : uint8_t { not_found = 0, too_long = 1, helper = 2 };

constexpr std::string_view music_reason_text(MusicReason reason) {
  switch (reason) {
    case MusicReason::not_found: return "not_found";
    case MusicReason::too_long: return "too_long";
    case MusicReason::helper: break;
  }
  return "helper";
}

template <class T>
using MusicResult = Result<T, MusicReason>;

}  // namespace vantro
