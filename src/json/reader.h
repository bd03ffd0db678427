// The strict JSON reader.
//
// Reads exactly one JSON value (RFC 8259) from UTF-8 text; only whitespace
// may surround it. Strings must be valid UTF-8 and escapes must not leave a
// lone surrogate. Numbers are read as unsigned 64-bit when non-negative and
// integral, signed 64-bit when negative and integral, and as 64-bit floats
// otherwise (including integers that fit neither range, and "-0", which is
// the float -0.0). A number that reads as a non-finite float (1e999) fails.
//
// Thread-safe: no shared state.
#ifndef KESTRUNE_JSON_READER_H_
#define KESTRUNE_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace kestrune::json {

enum class DuplicateKeys : uint8_t {
  kReject,    // a key repeated within one object fails the read
  kLastWins,  // the later value replaces the earlier one, at the first key's position
};

// Nesting is always limited to below this, whatever ReadOptions asks, so
// that the recursive walks over a read value (reading, writing, comparing,
// destroying) stay well within a thread's stack.
inline constexpr uint32_t kNestingCeiling = 1024;

struct ReadOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::kReject;
  // Containers nested this deep or deeper fail the read (the outermost
  // container is at nesting 1). Values above kNestingCeiling act as it.
  uint32_t max_nesting = 128;
  // With kLastWins, when set, receives the JSON Pointer (RFC 6901) of each
  // member whose key repeated, once per repeat, in reading order; so a
  // caller can refuse repeats in some objects and accept them in others.
  // A pointer resolves in the result unless a later repeat of an enclosing
  // member replaced the value it was in; that repeat is then named later.
  std::vector<std::string>* repeated_keys = nullptr;
  // Each reported pointer keeps only its first `repeated_key_tokens` tokens,
  // each cut to `repeated_key_token_bytes` bytes of its key, so that many
  // repeats under long or deep keys cost linear, not quadratic, work. A cut
  // token is never equal to a key shorter than the cut; callers that test
  // tokens against short names lose nothing. Limits of UINT32_MAX report
  // whole pointers.
  uint32_t repeated_key_tokens = 8;
  uint32_t repeated_key_token_bytes = 64;
};

enum class ReadErrorCode : uint8_t {
  kSyntax,          // malformed JSON, including bad escapes and control characters in strings
  kInvalidUtf8,     // the text is not valid UTF-8
  kDuplicateKey,    // "duplicate JSON key"
  kNonFinite,       // "nonfinite number"
  kTooDeep,         // nesting limit reached
  kTrailingData,    // something other than whitespace after the value
};

struct ReadError {
  ReadErrorCode code = ReadErrorCode::kSyntax;
  size_t offset = 0;  // byte offset where the problem was found
};

Result<Value, ReadError> Read(std::string_view text, const ReadOptions& options = {});

// The reader's message for `error`, e.g. "syntax error at byte 7".
std::string DescribeReadError(const ReadError& error);

}  // namespace kestrune::json

#endif  // KESTRUNE_JSON_READER_H_
