/*
 * Estimates a chat request's prompt tokens by running the message strings through an o200k_base
 * encoder and adding fixed overheads. count() screens the whole request first and answers
 * Unavailable at the first thing it does not cover; only then does it sum, so a refused request
 * costs no tokenizing. Encoder failures are different: they travel up as errors.
 */
#include "fit/provider_counter.h"

#include <algorithm>
#include <array>

namespace kestrune {
namespace {

constexpr std::array<std::string_view, 17> kRequestMembers = {
    "model",      "messages",       "n",
    "seed",       "stop",           "user",
    "top_p",      "stream",         "stream_options",
    "logprobs",   "top_logprobs",   "logit_bias",
    "max_tokens", "max_completion_tokens", "temperature",
    "presence_penalty", "frequency_penalty"};

bool IsRequestMember(std::string_view name) {
  return std::find(kRequestMembers.begin(), kRequestMembers.end(), name) != kRequestMembers.end();
}

bool IsChatRole(std::string_view role) {
  return role == "system" || role == "developer" || role == "user" || role == "assistant";
}

// A message the estimate covers: only string members role, content and
// name, with a known role and a content.
bool IsPlainMessage(const json::Value& message) {
  if (!message.is_object()) return false;
  const json::Value* role = message.find("role");
  const json::Value* content = message.find("content");
  if (role == nullptr || !role->is_string() || !IsChatRole(role->as_string())) return false;
  if (content == nullptr || !content->is_string()) return false;
  // Walking the members, rather than looking up name, also catches unlisted keys: a message with a
  // tool_calls member is refused even when its role and content are fine.
  for (const json::Member& member : message.as_object()) {
    if (member.key != "role" && member.key != "content" && member.key != "name") return false;
    if (!member.value.is_string()) return false;
  }
  return true;
}

}  // namespace

FitResult<std::unique_ptr<ProviderCounter>> ProviderCounter::openai(std::string_view model) {
  if (model != kModel) return FitError::Config("unsupported provider profile");
  auto encoding = EncodingCounter::New("o200k_base");
  if (!encoding.ok()) return encoding.error();
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<ProviderCounter>(new ProviderCounter(std::move(encoding).value()));
}

FitResult<uint64_t> ProviderCounter::text_tokens(std::string_view text) {
  RenderedRequest rendered;
  rendered.payload = RenderedPayload::Text(std::string(text));
  auto counted = encoding_->count(rendered);
  if (!counted.ok()) return counted.error();
  return counted->tokens.value_or(0);
}

FitResult<TokenCount> ProviderCounter::count(const RenderedRequest& rendered) {
  // The is_text() test must come before json(), because std::get throws when the payload holds
  // text.
  if (rendered.format != FitFormat::kOpenaiChat ||
      rendered.scope != AccountingScope::kProviderRequest || rendered.payload.is_text() ||
      !rendered.payload.json().is_object()) {
    return TokenCount::Unavailable();
  }
  const json::Value& request = rendered.payload.json();
  const json::Value* model = request.find("model");
  if (model == nullptr || !model->is_string() || model->as_string() != kModel) {
    return TokenCount::Unavailable();
  }
  for (const json::Member& member : request.as_object()) {
    if (!IsRequestMember(member.key)) return TokenCount::Unavailable();
  }
  const json::Value* messages = request.find("messages");
  if (messages == nullptr || !messages->is_array()) return TokenCount::Unavailable();
  for (const json::Value& message : messages->as_array()) {
    if (!IsPlainMessage(message)) return TokenCount::Unavailable();
  }

  // One message whose role encodes to 1 token and content to 5 gives 3 + 3 + 1 + 5 = 12. A name of
  // 2 tokens adds 2 + 1, making 15. An empty messages array gives 3.
  uint64_t tokens = 3;
  for (const json::Value& message : messages->as_array()) {
    tokens += 3;
    for (const json::Member& member : message.as_object()) {
      auto counted = text_tokens(member.value.as_string());
      if (!counted.ok()) return counted.error();
      tokens += *counted;
      if (member.key == "name") tokens += 1;
    }
  }
  return TokenCount::Estimated(tokens);
}

}  // namespace kestrune
