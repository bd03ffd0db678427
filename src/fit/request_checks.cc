/*
 * Holds the limits that sources, identifiers and rendered candidates must meet: size, JSON depth,
 * number range, printable text and absence of secrets. JSON passes a bounded structure check
 * before anything that recurses over it or writes it out, so the order inside the public functions
 * matters. Failures come back as a FitStatus, with Safety kept for detected secrets and
 * InvalidInput for the rest. The functions share no mutable state.
 */
#include "fit/request_checks.h"

#include <cmath>
#include <cstdint>

#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "secrets/secrets.h"

namespace kestrune {
namespace {

// The first magnitude refused: 9007199254740991 passes, while 2^53 does not, because as a double
// it cannot be told apart from 2^53 + 1.
constexpr uint64_t kUnsafeMagnitude = 9007199254740992ull;  // 2^53
constexpr std::string_view kReservedPrefix = "__kr_";

FitStatus CheckNumber(const json::Value& value) {
  constexpr FitError kUnsafe = FitError::InvalidInput("unsafe JSON number");
  switch (value.type()) {
    case json::Type::kUnsigned:
      if (value.as_unsigned() >= kUnsafeMagnitude) return kUnsafe;
      return {};
    case json::Type::kSigned: {
      const int64_t number = value.as_signed();
      // Both ends are exclusive, so the signed range is symmetric: -9007199254740991 is the lowest
      // value accepted.
      if (number <= -static_cast<int64_t>(kUnsafeMagnitude) ||
          number >= static_cast<int64_t>(kUnsafeMagnitude)) {
        return kUnsafe;
      }
      return {};
    }
    case json::Type::kFloat: {
      const double number = value.as_float();
      // JSON cannot express NaN or infinity. Of the finite values, 0.1 passes the next test and
      // 1e300, which is integral, does not.
      if (!std::isfinite(number)) return kUnsafe;
      // A fractional float is safe at any magnitude; an integral one must be
      // exactly representable as a JavaScript integer.
      if (std::trunc(number) == number && std::fabs(number) > 9007199254740991.0) return kUnsafe;
      return {};
    }
    default:
      return {};
  }
}

// Recursion is bounded: the walk stops one level below the depth limit.
FitStatus CheckStructure(const json::Value& value, size_t depth) {
  // The root has depth 0, so a value inside kMaxJsonDepth nested containers still passes and one
  // level more is refused.
  if (depth > kMaxJsonDepth) return FitError::InvalidInput("JSON depth exceeds 64");
  if (value.is_number()) return CheckNumber(value);
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (FitStatus status = CheckStructure(element, depth + 1); !status) return status;
    }
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (FitStatus status = CheckStructure(member.value, depth + 1); !status) return status;
    }
  }
  return {};
}

// The size and validity half of validate_json, for text already written.
FitStatus CheckCompact(std::string_view compact) {
  if (!IsValidUtf8(compact)) return FitError::InvalidInput("invalid JSON");
  if (compact.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  return {};
}

// REQUIRES: the value passed CheckStructure, so the depth is bounded.
void Normalize(json::Value& value) {
  if (value.is_float()) {
    const double number = value.as_float();
    // Integral floats become integers so that 5.0 and 5 are written alike; 5.5 stays a float. The
    // structure check has limited integral values to below 2^53, so the casts below cannot
    // overflow.
    if (std::trunc(number) != number) return;
    if (number >= 0.0) {  // also -0.0, which becomes 0
      value = json::Value(static_cast<uint64_t>(number));
    } else {
      value = json::Value(static_cast<int64_t>(number));
    }
  } else if (value.is_array()) {
    for (json::Value& element : value.as_array()) Normalize(element);
  } else if (value.is_object()) {
    for (json::Member& member : value.as_object()) Normalize(member.value);
  }
}

FitStatus ScanString(std::string_view text) {
  // The size test goes first, which bounds the work of the secret scan.
  if (text.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  if (contains_secret(text)) return FitError::Safety();
  return {};
}

}  // namespace

// Refuses ASCII control characters, DEL, the range U+0080 to U+009F and malformed UTF-8. Empty
// text passes, so a caller that needs content must test for that itself.
bool IsPrintableText(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return false;
      ++pos;
      continue;
    }
    const DecodedCodePoint decoded = DecodeUtf8(text, pos);
    if (!decoded.valid) return false;
    if (decoded.code_point >= 0x7F && decoded.code_point <= 0x9F) return false;
    pos += decoded.length;
  }
  return true;
}

FitResult<json::Value> parse_json_unique(std::string_view text) {
  if (text.size() > kMaxSourceBytes) return FitError::InvalidInput("source exceeds 2 MiB");
  json::ReadOptions options;
  options.duplicate_keys = json::DuplicateKeys::kReject;
  // Higher than the structure limit of 64, so a moderately deep document still parses and
  // validate_json_structure() can then name depth as the problem. Deeper input fails as invalid
  // JSON.
  options.max_nesting = 128;
  auto read = json::Read(text, options);
  if (!read.ok()) return FitError::InvalidInput("invalid or duplicate-key JSON");
  return std::move(read).value();
}

FitStatus validate_json_structure(const json::Value& value) { return CheckStructure(value, 0); }

FitStatus validate_json(const json::Value& value) {
  // Must run before the value is written out, since it bounds the depth and refuses numbers JSON
  // cannot express.
  if (FitStatus status = validate_json_structure(value); !status) return status;
  return CheckCompact(json::ToCompact(value));
}

FitResult<json::Value> canonical_json_snapshot(json::Value value) {
  if (FitStatus status = validate_json_structure(value); !status) return std::move(status).error();
  // Sits between two checks: it needs the bounded depth from the first, and the second measures
  // the size of the normalized form, which is what gets returned.
  Normalize(value);
  if (FitStatus status = validate_json(value); !status) return std::move(status).error();
  return value;
}

FitStatus scan_json(const json::Value& root) {
  // An explicit stack keeps a deep value from exhausting the thread's stack.
  struct Frame {
    const json::Value* container;
    size_t next;
  };
  auto visit = [](const json::Value& value, std::vector<Frame>& stack) -> FitStatus {
    // Strings are scanned in decoded form, without the escapes the compact text puts before
    // characters such as quotes.
    if (value.is_string()) return ScanString(value.as_string());
    if (value.is_array() || value.is_object()) stack.push_back({&value, 0});
    return {};
  };
  std::vector<Frame> stack;
  if (FitStatus status = visit(root, stack); !status) return status;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Copied out, and the index advanced, before visit() is called: visit() may push onto the
    // vector and reallocate it, which would leave the frame reference dangling.
    const json::Value* container = frame.container;
    const size_t index = frame.next++;
    if (container->is_array()) {
      const json::Array& array = container->as_array();
      if (index >= array.size()) {
        stack.pop_back();
        continue;
      }
      if (FitStatus status = visit(array[index], stack); !status) return status;
    } else {
      const json::Object& object = container->as_object();
      if (index >= object.size()) {
        stack.pop_back();
        continue;
      }
      // Keys are scanned as well as values, since a secret may be used as a member name.
      if (FitStatus status = ScanString(object[index].key); !status) return status;
      if (FitStatus status = visit(object[index].value, stack); !status) return status;
    }
  }
  return {};
}

FitStatus validate_text(std::string_view text) { return ScanString(text); }

FitStatus validate_id(std::string_view id, bool allow_reserved_prefix) {
  const bool bad_length = id.empty() || id.size() > kMaxIdBytes;
  const bool reserved = !allow_reserved_prefix && id.starts_with(kReservedPrefix);
  if (bad_length || reserved || !IsPrintableText(id)) {
    return FitError::InvalidInput("invalid group ID");
  }
  // Scanned only after the length check, so the text is short. An identifier that is both
  // malformed and secret reports InvalidInput.
  if (contains_secret(id)) return FitError::Safety();
  return {};
}

FitStatus validate_survivors(const std::vector<SourceGroup>& source_groups,
                             const std::vector<std::string>& selection) {
  constexpr FitError kInvalid = FitError::InvalidInput("invalid survivor groups");
  // The kept list (source groups named by the selection, in source order)
  // must be the selection itself. Every request kind rejects repeated group
  // identifiers, so that holds exactly when the selection is a subsequence
  // of the source identifiers; one merge walk checks it without hashing,
  // which matters because the session checks every candidate.
  size_t kept = 0;
  // With sources a, b (required), c, the selection b, c skips a and matches both. The selection a,
  // c fails at b, which is required but not next in the selection.
  for (const SourceGroup& group : source_groups) {
    if (kept < selection.size() && selection[kept] == group.id) {
      ++kept;
    } else if (group.required) {
      return kInvalid;
    }
  }
  // Leftover entries are unknown, repeated or out of source order.
  if (kept != selection.size()) return kInvalid;
  return {};
}

FitStatus scan_rendered(const RenderedRequest& rendered) {
  // The temporary string lives until the call returns, so the view stays valid.
  return scan_rendered(rendered, rendered.payload.bytes());
}

// The bytes must be those of rendered.payload.bytes(): size, secrets and UTF-8 are checked on
// them, the structure on the payload.
FitStatus scan_rendered(const RenderedRequest& rendered, std::string_view bytes) {
  if (bytes.size() > kMaxSourceBytes) return FitError::InvalidInput("candidate exceeds 2 MiB");
  // Comes before the format check, so a candidate with a secret reports Safety even when its
  // format and scope disagree.
  if (contains_secret(bytes)) return FitError::Safety();
  constexpr FitError kMismatch = FitError::InvalidInput("format/payload/scope mismatch");
  if (rendered.payload.is_text()) {
    const bool text_format = rendered.format == FitFormat::kText ||
                             rendered.format == FitFormat::kJsonData ||
                             rendered.format == FitFormat::kContext;
    if (!text_format || rendered.scope != AccountingScope::kRenderedText) return kMismatch;
    return {};
  }
  const json::Value& body = rendered.payload.json();
  if (rendered.scope != AccountingScope::kProviderRequest || !IsProviderFormat(rendered.format) ||
      !body.is_object()) {
    return kMismatch;
  }
  // `bytes` is already the compact text, so validate_json need not write it again.
  if (FitStatus status = validate_json_structure(body); !status) return status;
  if (FitStatus status = CheckCompact(bytes); !status) return status;
  // The scan above saw the body as written; this one sees its decoded strings.
  return scan_json(body);
}

}  // namespace kestrune
