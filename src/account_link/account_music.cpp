/*
 * Turns a POST that names one music operation into a call of the music helper, and the outcome
 * into an HTTP reply. account_music_handler parses the body into a MusicCommand, checks the Origin
 * and runs the operation on the blocking pool. What comes back picks the reply: a JSON value, a
 * Track sent as raw bytes with describing headers, or a reason sent as 422. The operations are
 * passed in as a function, so the handler knows nothing of the single operations.
 */
#include "account_link/account_music.hpp"

#include <charconv>
#include <memory>

#include "music_helper/music_jobs.hpp"
#include "music_helper/tools_folder.hpp"
#include "music_helper/ytdlp_choice.hpp"
#include "url/form_urlencoded.hpp"

namespace vantro {
namespace {

// Lets a parser refuse in one return statement: it fills the caller's reason and yields the empty
// result.
std::optional<MusicCommand> refuse(std::string& why, std::string text) {
  why = std::move(text);
  return std::nullopt;
}

HttpResponse json_reply(http::status status, const nlohmann::json& value) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = to_json_text(value);
  response.prepare_payload();
  return response;
}

}  // namespace

// The members come as a list that still holds repeats, which is how a duplicate can be noticed.
// {"text":"a","x":1,"x":2} gives text "a" and an empty job, while {"job":"1","job":"1"} is refused
// although both values agree.
std::optional<MusicCommand> deserialize_music_command(const JsonDocument& document, std::string& why) {
  if (!document.is_object) return refuse(why, "invalid type: expected struct MusicCommand");
  MusicCommand command;
  bool seen_text = false, seen_job = false;
  for (const auto& member : document.members) {
    // Points at the flag of the member's field; null marks an unknown member, which is skipped
    // without a look at its value.
    bool* seen = member.name == "text" ? &seen_text : member.name == "job" ? &seen_job : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return refuse(why, "duplicate field `" + member.name + "` in struct MusicCommand");
    *seen = true;
    auto value = json_string(member.value);
    if (!value) return refuse(why, "invalid type for `" + member.name + "`: expected a string in struct MusicCommand");
    (member.name == "text" ? command.text : command.job) = std::string(*value);
  }
  return command;
}

nlohmann::json music_off_json(bool off) { return nlohmann::json{{"off", off}}; }

nlohmann::json search_item_json(const SearchItem& item) {
  // An unknown duration is sent as null, not left out, so every item has the same five keys.
  return nlohmann::json{{"channel", item.channel},
                        {"duration", item.duration ? nlohmann::json(*item.duration) : nlohmann::json(nullptr)},
                        {"source", item.source},
                        {"title", item.title},
                        {"url", item.url}};
}

// What text and job mean depends on op: "search" and "get" use both, "cancel" only job, "set" only
// text, the rest neither. Values that an operation does not use are ignored, and an unknown op
// ends in the helper reason.
MusicResult<MusicReply> run_music_command(const std::string& op, const std::string& text, const std::string& job) {
  if (op == "status") return MusicReply(nlohmann::json{{"installed", ytdlp_available()}, {"off", music_helper_off()}});
  if (op == "install") {
    auto ytdlp = ensure_ytdlp();
    if (!ytdlp) return ytdlp.error();
    return MusicReply(nlohmann::json{{"installed", true}});
  }
  if (op == "search") {
    auto items = search_music(job, text);
    if (!items) return items.error();
    nlohmann::json results = nlohmann::json::array();
    for (const auto& item : *items) results.push_back(search_item_json(item));
    return MusicReply(nlohmann::json{{"results", std::move(results)}});
  }
  if (op == "get") {
    auto track = get_track(job, text);
    if (!track) return track.error();
    return MusicReply(std::move(track).value());
  }
  if (op == "cancel") return MusicReply(nlohmann::json{{"cancelled", cancel_job(job)}});
  if (op == "set") {
    // Without this test any other text, even an empty one, would count as "off" in the comparison
    // below. The request says on or off, but the answer reports the state under the key "off".
    if (text != "on" && text != "off") return MusicReason::helper;
    auto off = set_music_helper(text == "on");
    if (!off) return MusicReason::helper;
    return MusicReply(music_off_json(*off));
  }
  if (op == "update") {
    auto updated = update_ytdlp_now();
    if (!updated) return updated.error();
    return MusicReply(std::move(updated).value());
  }
  return MusicReason::helper;
}

HttpResponse music_reason_response(MusicReason reason) {
  return json_reply(http::status::unprocessable_entity, nlohmann::json{{"reason", music_reason_text(reason)}});
}

std::string duration_header(std::optional<double> seconds) {
  if (!seconds) return {};
  char buffer[64];
  // Writes no terminator, hence the string built from both ends. 183.27 gives "183.3"; a number
  // too long for the buffer, such as 1e100, reports an error and gives the empty text.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *seconds, std::chars_format::fixed, 1);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

// The texts are form-encoded because a header value cannot carry line breaks or arbitrary Unicode;
// the receiver has to decode them. Without a known length the duration header is still set, with
// an empty value.
HttpResponse track_response(const Track& track) {
  HttpResponse response(http::status::ok, 11);
  response.set("x-vantro-title", form_urlencode(track.title));
  response.set("x-vantro-match", form_urlencode(track.match));
  response.set("x-vantro-ext", form_urlencode(track.ext));
  response.set("x-vantro-duration", duration_header(track.duration));
  response.set(http::field::content_type, "application/octet-stream");
  response.set(http::field::cache_control, "no-store");
  response.body() = track.bytes;
  response.prepare_payload();
  return response;
}

ParameterHandler account_music_handler(std::string local_origin, MusicOperations operations) {
  // Shared, so that each piece of blocking work holds its own reference and the function stays
  // alive while it runs.
  auto shared = std::make_shared<MusicOperations>(std::move(operations));
  return [local_origin = std::move(local_origin), shared](const HttpRequest& request,
                                                          std::string op) -> asio::awaitable<Reply> {
    auto read = read_json_body<MusicCommand>(request, deserialize_music_command);
    if (auto* refused = std::get_if<HttpResponse>(&read)) co_return reply(std::move(*refused));
    if (!origin_matches(request, local_origin)) co_return reply(empty_response(http::status::forbidden));
    auto work = [shared, op = std::move(op), command = std::get<MusicCommand>(std::move(read))] {
      return (*shared)(op, command.text, command.job);
    };
    auto result = co_await run_blocking(std::move(work));
    // A run without a result is reported like a failed helper, so the client finds a reason in the
    // body in this case too.
    if (!result) co_return reply(music_reason_response(MusicReason::helper));
    if (!result->ok()) co_return reply(music_reason_response(result->error()));
    // The variant has just two alternatives, so whatever is not a Track must be JSON.
    if (auto* track = std::get_if<Track>(&result->value())) co_return reply(track_response(*track));
    co_return reply(json_reply(http::status::ok, std::get<nlohmann::json>(result->value())));
  };
}

}  // namespace vantro
