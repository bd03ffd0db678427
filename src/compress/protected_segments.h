// Protected segments: byte strings of an input that no transform may
// remove — the system instructions and the last user message of a chat
// payload, and the header lines of a diff. Their token count is the floor a
// target may not undercut. None of these functions fails: input that does
// not parse simply has no segments.
#ifndef KESTRUNE_COMPRESS_PROTECTED_SEGMENTS_H_
#define KESTRUNE_COMPRESS_PROTECTED_SEGMENTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/compression_policy.h"
#include "compress/content_kind.h"
#include "json/value.h"

namespace kestrune {

// The segments of `content` for its kind; only the policy's
// protect_last_user_message flag is read.
std::vector<std::string> protected_segments(std::string_view content, ContentKind kind,
                                            const CompressionPolicy& policy);

// The bytes of a chat message's `content`: a string's text, any other value's
// compact JSON; nothing when absent.
std::optional<std::string> message_content_bytes(const json::Value& message);

// True when every non-empty segment occurs somewhere in `candidate`.
bool protected_segments_present(const std::vector<std::string>& segments,
                                std::string_view candidate);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_PROTECTED_SEGMENTS_H_
