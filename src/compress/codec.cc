/*
 * Converts between JSON and TOON and undoes the dictionary, fold and log-fold encodings. The JSON
 * and TOON paths of decode meet in decode_json: TOON is first rewritten as compact JSON, so frames
 * carried inside it are undone by the same code. Text goes to the log-fold decoder instead.
 * encode_toon decodes its own output before returning it, which is why both directions must keep
 * using the matching option helpers here.
 */
#include "compress/codec.h"

#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "compress/toon_decoder.h"
#include "compress/toon_encoder.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "transforms/json_dict.h"
#include "transforms/json_error.h"
#include "transforms/json_fold.h"
#include "transforms/log_fold.h"

namespace kestrune::codec {
namespace {

bool IsStringArray(const json::Value& value) {
  if (!value.is_array()) return false;
  for (const json::Value& element : value.as_array()) {
    if (!element.is_string()) return false;
  }
  return true;
}

// With exactly two members allowed, finding both keys of a pair proves that nothing else is in the
// object, in whichever order they come. A dictionary frame with a third member is therefore
// ordinary data. The dictionary's data may be any value, so only its presence is noted.
bool IsFrame(const json::Object& object) {
  if (object.size() != 2) return false;
  const json::Value* dict = nullptr;
  const json::Value* cols = nullptr;
  const json::Value* rows = nullptr;
  bool data = false;
  for (const json::Member& member : object) {
    if (member.key == json_dict::kDictKey) dict = &member.value;
    if (member.key == json_dict::kDataKey) data = true;
    if (member.key == json_fold::kColumnsKey) cols = &member.value;
    if (member.key == json_fold::kRowsKey) rows = &member.value;
  }
  if (dict != nullptr && data && dict->is_array()) return true;
  return cols != nullptr && rows != nullptr && IsStringArray(*cols) && rows->is_array();
}

toon::EncodeOptions ToonEncodeOptions() { return {2, ','}; }
toon::DecodeOptions ToonDecodeOptions() { return {2}; }

KestruneResult<std::string> DecodeToon(std::string_view bytes) {
  if (!IsValidUtf8(bytes)) {
    return KestruneError::InvalidInput("TOON is not valid UTF-8: " + DescribeUtf8Error(bytes));
  }
  auto decoded = toon::Decode(bytes, ToonDecodeOptions());
  if (!decoded.ok()) return KestruneError::InvalidInput("invalid TOON: " + decoded.error().message);
  // The writer cannot fail: the decoder yields finite numbers and UTF-8
  // strings only.
  return decode_json(json::ToCompact(decoded.value()));
}

}  // namespace

// Duplicate keys collapse while reading, before anything is compared: {"a":1,"a":2} is encoded as
// if it were {"a":2}, and the dropped 1 is no mismatch. Only unreadable JSON is the caller's
// error; every later failure is reported as internal.
KestruneResult<std::string> encode_toon(std::string_view json_bytes) {
  json::ReadOptions read_options;
  read_options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto parsed = json::Read(json_bytes, read_options);
  if (!parsed.ok()) {
    return KestruneError::InvalidInput("invalid JSON for TOON encoding: " +
                                       json::DescribeReadError(parsed.error()));
  }
  auto encoded = toon::Encode(parsed.value(), ToonEncodeOptions());
  if (!encoded.ok()) return KestruneError::Internal("TOON encoding failed: " + encoded.error().message);
  auto decoded = toon::Decode(encoded.value(), ToonDecodeOptions());
  if (!decoded.ok()) {
    return KestruneError::Internal("TOON verification failed: " + decoded.error().message);
  }
  // Compares values, not bytes, so whitespace in the input plays no part.
  if (!json::Equal(decoded.value(), parsed.value())) {
    return KestruneError::Internal("TOON round-trip verification mismatch");
  }
  return std::move(encoded).value();
}

// The dictionary step must come first because the unfolding step reads its output. A failure in
// either one is reported with the same prefix, followed by that step's own message.
KestruneResult<std::string> decode_json(std::string_view bytes) {
  // Empty input skips both steps and succeeds. Automatic detection has no such shortcut: there,
  // empty bytes go through the checks like any others.
  if (bytes.empty()) return std::string();
  auto undicted = json_dict::undict_json(bytes);
  if (!undicted.ok()) {
    return KestruneError::InvalidInput("invalid Kestrune JSON frame: " + undicted.error().message);
  }
  auto unfolded = json_fold::unfold_json(undicted.value());
  if (!unfolded.ok()) {
    return KestruneError::InvalidInput("invalid Kestrune JSON frame: " + unfolded.error().message);
  }
  return std::move(unfolded).value();
}

// A named format goes straight to its decoder, without detection. kAuto leaves the switch and
// tries the candidates in turn.
KestruneResult<std::string> decode(std::string_view bytes, DecodeFormat format) {
  switch (format) {
    case DecodeFormat::kJson:
      return decode_json(bytes);
    case DecodeFormat::kToon:
      return DecodeToon(bytes);
    case DecodeFormat::kText:
      return log_fold::decode_text(bytes);
    case DecodeFormat::kAuto:
      break;
  }
  if (!IsValidUtf8(bytes)) {
    return KestruneError::InvalidInput("encoded input is not valid UTF-8: " + DescribeUtf8Error(bytes));
  }
  // The header settles the matter before JSON or TOON is tried, so text that has it is never
  // reported as ambiguous.
  if (log_fold::starts_with_header(bytes)) return log_fold::decode_text(bytes);
  json::ReadOptions read_options;
  read_options.duplicate_keys = json::DuplicateKeys::kLastWins;
  // Both reads serve detection only. Their values are discarded and the chosen decoder parses the
  // bytes again. Both must run, since input that reads as JSON and as TOON is refused rather than
  // guessed at.
  const bool is_json = json::Read(bytes, read_options).ok();
  const bool is_toon = toon::Decode(bytes, ToonDecodeOptions()).ok();
  if (is_json && is_toon) {
    return KestruneError::InvalidInput("encoded input is ambiguous; pass --from json or --from toon");
  }
  if (is_json) return decode_json(bytes);
  if (is_toon) return DecodeToon(bytes);
  return KestruneError::InvalidInput("cannot detect encoded input; pass --from json, toon, or text");
}

// Searches depth first and stops at the first frame. An object is tested before its members, so a
// frame is found at the root as well as deep inside arrays; scalars end the descent.
bool contains_folded_frame(const json::Value& value) {
  if (value.is_object()) {
    if (IsFrame(value.as_object())) return true;
    for (const json::Member& member : value.as_object()) {
      if (contains_folded_frame(member.value)) return true;
    }
  } else if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (contains_folded_frame(element)) return true;
    }
  }
  return false;
}

}  // namespace kestrune::codec
