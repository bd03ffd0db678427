/*
 * Splits a chat payload into ordered groups of messages and rebuilds the payload for a chosen
 * subset of those groups. Construction checks the payload first, then works out which messages
 * must not be dropped, then checks the caller's groups against that, and finally fills the gaps
 * with generated required groups. Before the request is handed out, it is rendered once with all
 * groups kept and the result is scanned. Later renderings filter the stored payload by group id,
 * and validation repeats the rendering and compares. Both depend on the groups staying in message
 * order.
 */
#include "request/provider_request.h"

#include <algorithm>
#include <unordered_set>

#include "fit/request_checks.h"
#include "json/writer.h"

namespace kestrune {
namespace {

constexpr FitError kInvalid = FitError::InvalidInput("invalid provider request or message groups");
// Ids for generated groups. Caller ids are validated with the reserved prefix disallowed, which
// keeps the two kinds of id apart.
constexpr std::string_view kSingleMessagePrefix = "__kr_message_";
constexpr std::string_view kSystemGroup = "__kr_system";

bool HasMember(const json::Value& object, std::string_view key) {
  return object.find(key) != nullptr;
}

bool RoleIs(const json::Value& message, std::string_view role) {
  const json::Value* value = message.find("role");
  return value != nullptr && value->is_string() && value->as_string() == role;
}

bool AllowedRole(std::string_view role, FitFormat format) {
  if (format == FitFormat::kAnthropicMessages) return role == "user" || role == "assistant";
  return role == "user" || role == "tool" || role == "system" || role == "function" ||
         role == "developer" || role == "assistant";
}

std::string MessagesText(const json::Array& messages, const std::vector<uint64_t>& positions) {
  json::Array members;
  // Positions are used unchecked, so the caller must have compared them with the array size first.
  for (uint64_t position : positions) members.push_back(messages[position]);
  return json::ToCompact(json::Value(std::move(members)));
}

// Removes `key` by moving the last member into its place, as a swap-remove
// does; the remainder's order changes exactly that way.
void SwapRemove(json::Object* object, std::string_view key) {
  for (size_t i = 0; i < object->size(); ++i) {
    if ((*object)[i].key != key) continue;
    // The guard avoids moving the last member onto itself. Removing `messages` from model,
    // messages, system, stream gives model, stream, system.
    if (i + 1 != object->size()) (*object)[i] = std::move(object->back());
    object->pop_back();
    return;
  }
}

}  // namespace

FitResult<std::unique_ptr<PreparedRequest>> PreparedRequest::New(json::Value payload,
                                                                 std::optional<std::string> query,
                                                                 std::vector<MessageGroup> groups,
                                                                 FitFormat format) {
  auto snapshot = canonical_json_snapshot(std::move(payload));
  if (!snapshot.ok()) return snapshot.error();
  FitStatus scanned = scan_json(*snapshot);
  if (!scanned.ok()) return scanned.error();
  if (query) {
    FitStatus text = validate_text(*query);
    if (!text.ok()) return text.error();
    if (query->empty() || query->size() > kMaxScoringQueryBytes) {
      return FitError::InvalidInput("invalid scoring query");
    }
  }

  // Built early so that `body` and the pointers found in it refer to the payload the request owns.
  // They stay valid through the rest of this function as long as payload_ is not modified.
  std::unique_ptr<PreparedRequest> request(
      new PreparedRequest(std::move(snapshot).value(), std::move(query), format));
  const json::Value& body = request->payload_;
  if (!body.is_object()) return kInvalid;
  const json::Value* model = body.find("model");
  const json::Value* messages_value = body.find("messages");
  if (model == nullptr || !model->is_string() || model->as_string().empty()) return kInvalid;
  if (messages_value == nullptr || !messages_value->is_array() ||
      messages_value->as_array().empty() || groups.size() > kMaxGroups) {
    return kInvalid;
  }
  const json::Array& messages = messages_value->as_array();

  std::optional<size_t> last_user;
  // Searches from the back; testing before decrementing lets the unsigned index stop at zero
  // without wrapping.
  for (size_t i = messages.size(); i-- > 0;) {
    if (RoleIs(messages[i], "user")) {
      last_user = i;
      break;
    }
  }

  // Separates payloads that are well formed but must be fitted whole from broken ones: the former
  // clear this flag and carry on, the latter return kInvalid.
  bool supported = true;
  for (std::string_view member : {"tools", "tool_choice", "functions", "function_call", "audio",
                                  "modalities"}) {
    if (HasMember(body, member)) supported = false;
  }
  const json::Value* system = body.find("system");
  if (format == FitFormat::kAnthropicMessages && system != nullptr) {
    // An array is accepted but turns selection off, a string is ordinary, and another type, null
    // included, is refused.
    if (system->is_array()) {
      supported = false;
    } else if (!system->is_string()) {
      return kInvalid;
    }
  }

  std::vector<bool> pinned(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const json::Value& message = messages[i];
    if (!message.is_object()) return kInvalid;
    const json::Value* role = message.find("role");
    if (role == nullptr || !role->is_string() || !AllowedRole(role->as_string(), format)) {
      return kInvalid;
    }
    const std::string& role_name = role->as_string();
    const bool tool_bound = role_name == "tool" || role_name == "function" ||
                            HasMember(message, "tool_calls") ||
                            HasMember(message, "function_call") ||
                            HasMember(message, "tool_call_id");
    const bool has_audio = HasMember(message, "audio");
    const json::Value* content = message.find("content");
    const bool text_content = content != nullptr && content->is_string();
    // Tool-related messages skip the content check, so an assistant message that has `tool_calls`
    // and a null or absent content is accepted.
    if (!tool_bound) {
      const bool content_ok = content != nullptr && (content->is_string() || content->is_array());
      // The one other case where null content passes: an assistant message in the OpenAI format
      // that carries `audio`.
      const bool silent_audio_reply = format == FitFormat::kOpenaiChat &&
                                      role_name == "assistant" && has_audio &&
                                      content != nullptr && content->is_null();
      if (!content_ok && !silent_audio_reply) return kInvalid;
    }
    if (tool_bound || !text_content || has_audio) supported = false;
    // A pinned message may not sit in an optional group. With roles system, user, assistant, user
    // and plain string contents, positions 0 and 3 are pinned. If there is no user message,
    // last_user is empty and matches no index.
    pinned[i] = role_name == "system" || role_name == "developer" || last_user == i ||
                has_audio || tool_bound || !text_content;
  }
  request->selection_supported_ = supported;

  std::vector<bool> claimed(messages.size());
  // Holds views into the ids in `groups`, so that vector must not be changed while the loop runs.
  std::unordered_set<std::string_view> seen;
  std::vector<SourceGroup> made;
  for (const MessageGroup& group : groups) {
    FitStatus id = validate_id(group.id, /*allow_reserved_prefix=*/false);
    if (!id.ok()) return id.error();
    if (!seen.insert(group.id).second || group.indices.empty()) return kInvalid;
    for (size_t k = 1; k < group.indices.size(); ++k) {
      // Positions must rise by exactly one: 2, 3, 4 passes; 2, 4 and 3, 2 do not. The maximum
      // value is tested first because adding one to it wraps to 0, which would let the pair of
      // maximum and 0 through.
      if (group.indices[k - 1] == UINT64_MAX || group.indices[k] != group.indices[k - 1] + 1) {
        return kInvalid;
      }
    }
    for (uint64_t position : group.indices) {
      // The range test has to come first, since it guards the lookups in `claimed` and `pinned`. A
      // position already claimed means two groups overlap.
      if (position >= messages.size() || claimed[position]) return kInvalid;
      if (!group.required && pinned[position]) return kInvalid;
      claimed[position] = true;
    }
    made.push_back({group.id, MessagesText(messages, group.indices), group.indices, group.required});
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    if (claimed[i]) continue;
    // With four messages and one caller group over 1 and 2, this adds __kr_message_0 and
    // __kr_message_3. They are required, so a message the caller did not mention is not dropped.
    made.push_back({std::string(kSingleMessagePrefix) + std::to_string(i),
                    MessagesText(messages, {i}), {i}, true});
  }
  // Groups are non-empty, consecutive and disjoint here, so ordering by first position puts all
  // messages in source order.
  std::stable_sort(made.begin(), made.end(), [](const SourceGroup& a, const SourceGroup& b) {
    return a.indices.front() < b.indices.front();
  });
  if (format == FitFormat::kAnthropicMessages && system != nullptr) {
    json::Object only_system;
    only_system.push_back({"system", *system});
    // Inserted after the sort because this group has no indices, and the comparison above reads
    // the first one.
    made.insert(made.begin(),
                SourceGroup{std::string(kSystemGroup), json::ToCompact(json::Value(std::move(only_system))),
                            {}, true});
  }
  // Checked again because generated groups count too: a caller list within the limit can still
  // exceed it once single messages and `system` are added.
  if (made.size() > kMaxGroups) return kInvalid;
  request->source_groups_ = std::move(made);

  std::vector<std::string> everything;
  for (const SourceGroup& group : request->source_groups_) everything.push_back(group.id);
  // Needs source_groups_ to be set already, since render() resolves ids against it. The scan
  // covers the complete rendering rather than the payload as received.
  auto full = request->render(everything, false);
  if (!full.ok()) return full.error();
  FitStatus candidate = scan_rendered(*full);
  if (!candidate.ok()) return candidate.error();
  return request;
}

std::optional<std::string_view> PreparedRequest::scoring_query() const {
  if (!query_) return std::nullopt;
  // The view points into this request and must not outlive it.
  return std::string_view(*query_);
}

std::string PreparedRequest::fixed_guide_bytes() const {
  json::Value rest = payload_;
  SwapRemove(&rest.as_object(), "messages");
  // Done after `messages` is removed, and the order matters because each removal may move the last
  // member. For other formats a `system` member is ordinary payload and stays.
  if (format_ == FitFormat::kAnthropicMessages) SwapRemove(&rest.as_object(), "system");
  return json::ToCompact(rest);
}

FitResult<RenderedRequest> PreparedRequest::render(const std::vector<std::string>& selection,
                                                   bool /*compress*/) const {
  FitStatus survivors = validate_survivors(source_groups_, selection);
  if (!survivors.ok()) return survivors.error();
  const json::Value* messages = payload_.find("messages");
  if (messages == nullptr || !messages->is_array()) return FitError::Internal();

  // The selection is now known to be a subsequence of the groups in source
  // order, so one walk finds the kept groups; searching the selection for
  // each group would be quadratic in the number of groups.
  std::vector<bool> kept(messages->as_array().size());
  size_t kept_messages = 0;
  for (size_t i = 0, next = 0; i < source_groups_.size() && next < selection.size(); ++i) {
    if (selection[next] != source_groups_[i].id) continue;
    ++next;
    // The `system` group has no indices and so marks nothing; its text survives because the loop
    // below copies members other than `messages` unchanged.
    for (uint64_t position : source_groups_[i].indices) kept[position] = true;
    kept_messages += source_groups_[i].indices.size();
  }
  json::Object body;
  for (const json::Member& member : payload_.as_object()) {
    if (member.key != "messages") {
      body.push_back(member);
      continue;
    }
    json::Array selected;
    selected.reserve(kept_messages);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]) selected.push_back(messages->as_array()[i]);
    }
    // Added at the point where the original member stood, so the payload's member order is
    // preserved.
    body.push_back({member.key, json::Value(std::move(selected))});
  }
  RenderedRequest out;
  out.payload = RenderedPayload::Json(json::Value(std::move(body)));
  out.scope = AccountingScope::kProviderRequest;
  out.format = format_;
  return out;
}

FitStatus PreparedRequest::validate(const RenderedRequest& rendered,
                                    const std::vector<std::string>& selection) const {
  // Rendering is deterministic and ignores the compress flag, so a fresh rendering of the same
  // selection must equal the one given. An invalid selection returns its own error instead of the
  // internal one.
  auto expected = render(selection, false);
  if (!expected.ok()) return expected.error();
  if (*expected == rendered) return {};
  return FitError::Internal();
}

}  // namespace kestrune
