/*
 * Parses key commands from JSON and serves them over HTTP while another thread does the work. The
 * handler checks body and origin, queues the command with the sending half of a one-shot, posts a
 * message to the main window and suspends on a timer. An answer cancels that timer through the
 * loop; otherwise it runs out. Either way the receiver is then asked for the reply, and its
 * content decides the status.
 */
#include "account_link/account_keys.hpp"

#include <memory>

#include "account_link/account_link.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

std::optional<KeyCommand> refuse(std::string& why, std::string text) {
  why = std::move(text);
  return std::nullopt;
}

constexpr std::string_view OPS = "expected one of `read`, `set`, `restore`";

// Shared by the object and array forms. The range checks make the narrowing casts lossless: a key
// of 65536 is refused instead of wrapping to 0.
std::optional<KeyCommand> set_command(const nlohmann::ordered_json& action, const nlohmann::ordered_json& key,
                                      const nlohmann::ordered_json& modifiers, std::string& why) {
  auto action_text = json_string(action);
  if (!action_text) return refuse(why, "`action` must be a string");
  auto key_value = json_exact_uint(key, 65535);
  if (!key_value) return refuse(why, "`key` must be an integer from 0 to 65535");
  auto modifiers_value = json_exact_uint(modifiers, 4294967295u);
  if (!modifiers_value) return refuse(why, "`modifiers` must be an integer from 0 to 4294967295");
  return KeyCommandSet{std::string(*action_text), static_cast<uint16_t>(*key_value),
                       static_cast<uint32_t>(*modifiers_value)};
}

// An empty result means only that the name is no unit command; `why` stays unset, and the caller
// goes on to try "set" or refuses.
std::optional<KeyCommand> unit_command(std::string_view op) {
  if (op == "read") return KeyCommandRead{};
  if (op == "restore") return KeyCommandRestore{};
  return std::nullopt;
}

}  // namespace

std::optional<KeyCommand> deserialize_key_command(const JsonDocument& document, std::string& why) {
  const auto& value = document.value;
  if (document.is_object) {
    const JsonMember* op = nullptr;
    for (const auto& member : document.members) {
      if (member.name != "op") continue;
      if (op != nullptr) return refuse(why, "duplicate field `op`");
      op = &member;
    }
    if (op == nullptr) return refuse(why, "missing field `op`");
    auto name = json_string(op->value);
    if (!name) return refuse(why, "`op` must be a string, " + std::string(OPS));
    // Returning here leaves the other members of a read or restore unexamined, while "set" below
    // refuses each one it does not know.
    if (auto unit = unit_command(*name)) return unit;
    if (*name != "set") return refuse(why, "unknown variant `" + std::string(*name) + "`, " + std::string(OPS));
    const JsonMember* fields[3] = {};
    constexpr std::string_view NAMES[3] = {"action", "key", "modifiers"};
    for (const auto& member : document.members) {
      // Compared by address: `op` is known to occur once, so this skips exactly that member.
      if (&member == op) continue;
      size_t i = 0;
      while (i < 3 && NAMES[i] != member.name) ++i;
      // An index of 3 means that no name matched. The test also guards the access to fields[i]
      // below.
      if (i == 3) return refuse(why, "unknown field `" + member.name + "`, expected `action`, `key` or `modifiers`");
      if (fields[i] != nullptr) return refuse(why, "duplicate field `" + member.name + "`");
      fields[i] = &member;
    }
    for (size_t i = 0; i < 3; ++i) {
      if (fields[i] == nullptr) return refuse(why, "missing field `" + std::string(NAMES[i]) + "`");
    }
    return set_command(fields[0]->value, fields[1]->value, fields[2]->value, why);
  }
  if (value.is_array() && !value.empty() && value[0].is_string()) {
    const std::string& name = value[0].get_ref<const std::string&>();
    if (auto unit = unit_command(name)) {
      if (value.size() != 1) return refuse(why, "unit variant `" + name + "` takes no fields");
      return unit;
    }
    if (name == "set") {
      // The name and its three fields make four elements.
      if (value.size() != 4) return refuse(why, "struct variant KeyCommand::Set with 3 elements");
      return set_command(value[1], value[2], value[3], why);
    }
  }
  // Reached by arrays with an unknown name as well as by values of another shape.
  return refuse(why, "expected a key command, " + std::string(OPS));
}

Handler account_keys_handler(std::string local_origin, std::chrono::milliseconds timeout) {
  // The captures live in the lambda object, not in the coroutine frame, so the handler must
  // outlive the calls that still use them.
  return [local_origin = std::move(local_origin), timeout](const HttpRequest& request) -> asio::awaitable<Reply> {
    // The body is judged before the origin, so a malformed command from a foreign origin gets the
    // body's error and not 403.
    auto read = read_json_body<KeyCommand>(request, deserialize_key_command);
    if (auto* refused = std::get_if<HttpResponse>(&read)) co_return reply(std::move(*refused));
    if (!origin_matches(request, local_origin)) co_return reply(empty_response(http::status::forbidden));

    auto [sender, receiver] = make_one_shot<KeyReply>();
    auto executor = co_await asio::this_coro::executor;
    // The timer is both the time limit and the wake-up signal. The callback below holds it weakly,
    // so an answer after the reply finds no timer and does nothing.
    auto wake = std::make_shared<asio::steady_timer>(executor);
    wake->expires_after(timeout);
    // The answer comes on the UI thread: it only wakes this loop through
    // its gate, which refuses once the loop is gone.
    receiver.on_settled([gate = loop_gate(executor), weak = std::weak_ptr<asio::steady_timer>(wake)] {
      // Cancelling on the loop keeps the timer to one thread. A cancel also ends only a wait that
      // has begun; called directly from the callback, it could come before async_wait and be lost.
      gate->post([weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
    // Refused while no main window is published, or when its side is gone.
    if (!queue_key_request(KeyRequest{std::get<KeyCommand>(std::move(read)), std::move(sender)}))
      co_return reply(empty_response(http::status::service_unavailable));
    (void)post_to_main_window(WM_APP_KEY_COMMAND);

    boost::system::error_code ignored;
    // The error code is not needed to tell an answer from a timeout: receiver.take() shows it, and
    // an answer that arrives just as the time runs out still counts.
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // A request that timed out stays queued; its late answer is dropped.
    std::optional<KeyReply> answer = receiver.take();
    if (!answer) co_return reply(empty_response(http::status::service_unavailable));
    // An answer without a snapshot is a refusal, and its reason goes to the page.
    if (!answer->snapshot) {
      co_return reply(json_response(http::status::unprocessable_entity, nlohmann::json{{"error", answer->error}}));
    }
    // Dumping and parsing again turns the snapshot into a plain nlohmann::json, whose objects sort
    // their members by name.
    co_return reply(json_response(http::status::ok, nlohmann::json::parse(answer->snapshot->dump())));
  };
}

}  // namespace vantro
