#pragma once

// The music endpoint: POST ".../music/{op}" runs one music operation on the
// blocking pool and answers with a JSON object, an audio file with four
// describing headers, or a failure reason.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "music_helper/music_reason.hpp"
#include "music_helper/track_download.hpp"
#include "music_helper/track_search.hpp"
#include "net/loopback_server.hpp"

namespace vantro {


struct MusicCommand {
  std::string text;
  std::string job;
};

// "text" and "job" strings, each at most once; missing is empty; other
// members are ignored, repeated or not.
std::optional<MusicCommand> deserialize_music_command(const JsonDocument& document, std::string& why);

using MusicReply = std::variant<nlohmann::json, Track>;

// The operation named by op (compared byte for byte).
MusicResult<MusicReply> run_music_command(const std::string& op, const std::string& text, const std::string& job);
using MusicOperations = std::function<MusicResult<MusicReply>(const std::string& op, const std::string& text,
                                                              const std::string& job)>;

nlohmann::json music_off_json(bool off);
nlohmann::json search_item_json(const SearchItem& item);
HttpResponse music_reason_response(MusicReason reason);
HttpResponse track_response(const Track& track);
// One digit after the point, the nearest such value; empty without a length.
std::string duration_header(std::optional<double> seconds);

// The route's handler; `operations` is for tests.
ParameterHandler account_music_handler(std::string local_origin, MusicOperations operations = run_music_command);

}  // namespace vantro
