/*
 * Picks out the byte strings that transforms must leave in place and tests whether a candidate
 * still holds them. protected_segments chooses an extractor by kind: the chat kinds parse the
 * payload and pull out message contents, the diff kind scans lines, and the rest yield nothing.
 * protected_segments_present then looks for those strings by plain byte search, so a segment
 * counts as kept only in its exact bytes.
 */
#include "compress/protected_segments.h"

#include <string.h>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "transforms/lines.h"

namespace kestrune {
namespace {

// A repeated key is accepted and the last one wins, matching the pipeline's own input check. A
// failed parse becomes nullopt, which the extractors turn into an empty list.
std::optional<json::Value> ParseLenient(std::string_view content) {
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto parsed = json::Read(content, options);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

bool HasRole(const json::Value& message, std::string_view role) {
  const json::Value* value = message.find("role");
  return value != nullptr && value->is_string() && value->as_string() == role;
}

// The content of the last user message only: an earlier one is never tried.
void AddLastUserMessage(const json::Array& messages, std::vector<std::string>* segments) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!HasRole(*it, "user")) continue;
    if (auto bytes = message_content_bytes(*it)) segments->push_back(std::move(*bytes));
    return;
  }
}

std::vector<std::string> OpenaiSegments(std::string_view content, const CompressionPolicy& policy) {
  std::vector<std::string> segments;
  auto body = ParseLenient(content);
  if (!body) return segments;
  const json::Value* messages = body->find("messages");
  if (messages == nullptr || !messages->is_array()) return segments;
  // System messages are kept wherever they stand. The last user message is added after them, so
  // the list need not follow the order of the payload.
  for (const json::Value& message : messages->as_array()) {
    if (!HasRole(message, "system")) continue;
    if (auto bytes = message_content_bytes(message)) segments.push_back(std::move(*bytes));
  }
  if (policy.protect_last_user_message) AddLastUserMessage(messages->as_array(), &segments);
  return segments;
}

std::vector<std::string> AnthropicSegments(std::string_view content,
                                           const CompressionPolicy& policy) {
  std::vector<std::string> segments;
  auto body = ParseLenient(content);
  if (!body) return segments;
  // Here the system text is a field of the body, not a message. A string is kept as its text and
  // an array as its compact JSON; any other type adds nothing.
  if (const json::Value* system = body->find("system")) {
    if (system->is_string()) {
      segments.push_back(system->as_string());
    } else if (system->is_array()) {
      segments.push_back(json::ToCompact(*system));
    }
  }
  const json::Value* messages = body->find("messages");
  if (policy.protect_last_user_message && messages != nullptr && messages->is_array()) {
    AddLastUserMessage(messages->as_array(), &segments);
  }
  return segments;
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  // substr stops at the end of the line, so a line shorter than the prefix simply compares
  // unequal.
  return line.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> DiffSegments(std::string_view content) {
  std::vector<std::string> segments;
  const std::string text = LossyUtf8(content);
  for (size_t pos = 0; pos < text.size();) {
    std::string_view line = NextLine(text, &pos);
    // NextLine drops a carriage return only before a line feed; a final
    // unterminated line loses its own as well.
    if (pos == text.size() && text.back() != '\n' && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The prefix alone decides, so a removed line whose text starts with "-- " shows up as "--- "
    // and is protected as well.
    if (StartsWith(line, "diff --git") || StartsWith(line, "--- ") || StartsWith(line, "+++ ") ||
        StartsWith(line, "@@")) {
      // The newline ties the match to the end of the line: a header ending in "@@ f" is not
      // satisfied by one ending in "@@ foo".
      segments.push_back(std::string(line) + "\n");
    }
  }
  return segments;
}

}  // namespace

std::optional<std::string> message_content_bytes(const json::Value& message) {
  const json::Value* content = message.find("content");
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return content->as_string();
  return json::ToCompact(*content);
}

std::vector<std::string> protected_segments(std::string_view content, ContentKind kind,
                                            const CompressionPolicy& policy) {
  switch (kind) {
    case ContentKind::kOpenaiJson: return OpenaiSegments(content, policy);
    case ContentKind::kAnthropicJson: return AnthropicSegments(content, policy);
    case ContentKind::kGitDiff: return DiffSegments(content);
    default: return {};
  }
}

namespace {

// memmem is linear (glibc uses the two-way algorithm); string_view::find
// can take time proportional to both lengths on repetitive text.
const char* Find(std::string_view haystack, std::string_view needle) {
  return static_cast<const char*>(
      memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
}

}  // namespace

bool protected_segments_present(const std::vector<std::string>& segments,
                                std::string_view candidate) {
  // Segments usually survive in their original order, so each search starts
  // where the previous segment was found; only a miss searches everything.
  size_t from = 0;
  for (const std::string& segment : segments) {
    if (segment.empty()) continue;
    const char* found = Find(candidate.substr(from), segment);
    if (found == nullptr) found = Find(candidate, segment);
    if (found == nullptr) return false;
    // For the segments "b" and "a" in the candidate "a b", "b" is found at 2 and `from` becomes 3;
    // "a" is missed from there, found at 0 by the full search, and `from` drops to 1. Because of
    // that second search, two equal segments can both be met by a single occurrence.
    from = static_cast<size_t>(found - candidate.data()) + segment.size();
  }
  return true;
}

}  // namespace kestrune
