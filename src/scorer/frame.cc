/*
 * Decodes length-prefixed JSON replies from a byte stream and encodes request envelopes as JSON
 * text. read_frame pulls in the bytes and hands the payload to ParseReply, which checks the
 * envelope keys, lets MatchBody pick the body shape and builds a fresh value from the matched
 * fields. Callers therefore see keys in a fixed order, whatever order they arrived in. Only form
 * is checked here: whether the version, request id and op are the expected ones is left to the
 * caller.
 */
#include "scorer/frame.h"

#include <cstring>
#include <limits>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::scorer {
namespace {

using json::Value;

// The members of `object` when it is an object with exactly `keys`, in
// that order of the returned pointers; nullptr entries mean no match.
template <size_t N>
bool Members(const Value& object, const std::string_view (&keys)[N], const Value* (&out)[N]) {
  // The size test, the unknown-key test and the duplicate test work together: N members that each
  // claim a different one of N slots leave no slot of out null. The pointers refer into object, so
  // it must outlive them.
  if (!object.is_object() || object.as_object().size() != N) return false;
  for (size_t i = 0; i < N; ++i) out[i] = nullptr;
  for (const json::Member& member : object.as_object()) {
    size_t i = 0;
    while (i < N && keys[i] != member.key) ++i;
    if (i == N || out[i] != nullptr) return false;
    out[i] = &member.value;
  }
  return true;
}

bool IsUnsigned32(const Value& value) {
  return value.is_unsigned() && value.as_unsigned() <= std::numeric_limits<uint32_t>::max();
}

// Integers are widened, so a score sent as 3 is rebuilt as 3.0; beyond 2^53 the conversion may
// round.
double NumberOf(const Value& value) {
  if (value.is_unsigned()) return static_cast<double>(value.as_unsigned());
  if (value.is_signed()) return static_cast<double>(value.as_signed());
  return value.as_float();
}

Value Object1(std::string_view key, Value value) {
  json::Object object;
  object.push_back({std::string(key), std::move(value)});
  return Value(std::move(object));
}

// Writes *rebuilt only as its last step, so a failed match leaves it untouched for the next shape
// that MatchBody tries.
bool MatchScores(const Value& body, Value* rebuilt) {
  static constexpr std::string_view kBody[] = {"response", "diagnostics"};
  static constexpr std::string_view kResponse[] = {"schema_version", "model_revision", "scores"};
  static constexpr std::string_view kDiagnostics[] = {"outside_training_group_counts",
                                                      "cross_window_context_unqualified"};
  const Value* parts[2];
  const Value* response[3];
  const Value* diagnostics[2];
  // The order matters: parts is dereferenced only once the first call has filled it. Members
  // itself turns down a response or diagnostics value that is not an object.
  if (!Members(body, kBody, parts) || !Members(*parts[0], kResponse, response) ||
      !Members(*parts[1], kDiagnostics, diagnostics)) {
    return false;
  }
  // Any 32-bit schema version passes here; ReadScores is what insists on 1.
  if (!IsUnsigned32(*response[0]) || !response[1]->is_string() || !response[2]->is_array()) {
    return false;
  }
  if (!diagnostics[0]->is_bool() || !diagnostics[1]->is_bool()) return false;
  json::Array scores;
  scores.reserve(response[2]->as_array().size());
  for (const Value& entry : response[2]->as_array()) {
    if (!entry.is_array() || entry.as_array().size() != 2) return false;
    const Value& id = entry.as_array()[0];
    const Value& score = entry.as_array()[1];
    if (!id.is_string() || !score.is_number()) return false;
    json::Array pair;
    pair.emplace_back(id.as_string());
    pair.emplace_back(NumberOf(score));
    scores.emplace_back(std::move(pair));
  }
  json::Object rebuilt_response;
  rebuilt_response.push_back({"schema_version", Value(response[0]->as_unsigned())});
  rebuilt_response.push_back({"model_revision", Value(response[1]->as_string())});
  rebuilt_response.push_back({"scores", Value(std::move(scores))});
  json::Object rebuilt_diagnostics;
  rebuilt_diagnostics.push_back({std::string(kDiagnostics[0]), Value(diagnostics[0]->as_bool())});
  rebuilt_diagnostics.push_back({std::string(kDiagnostics[1]), Value(diagnostics[1]->as_bool())});
  json::Object object;
  object.push_back({"response", Value(std::move(rebuilt_response))});
  object.push_back({"diagnostics", Value(std::move(rebuilt_diagnostics))});
  *rebuilt = Value(std::move(object));
  return true;
}

// The body rebuilt from the first shape it fits: Ready, Scores, Error, Closed.
bool MatchBody(const Value& body, Value* rebuilt) {
  if (!body.is_object()) return false;
  static constexpr std::string_view kReady[] = {"phase"};
  static constexpr std::string_view kError[] = {"code"};
  const Value* field[1];
  if (Members(body, kReady, field) && field[0]->is_string()) {
    *rebuilt = Object1("phase", *field[0]);
    return true;
  }
  // The op plays no part in choosing the shape: an envelope with op "ready" and body {"code": "x"}
  // gets through here and is turned down later by ExpectReady.
  if (MatchScores(body, rebuilt)) return true;
  if (Members(body, kError, field) && field[0]->is_string()) {
    *rebuilt = Object1("code", *field[0]);
    return true;
  }
  if (body.as_object().empty()) {
    *rebuilt = Value(json::Object{});
    return true;
  }
  return false;
}

}  // namespace

RuntimeResult<json::Value> ParseReply(std::string_view payload) {
  static constexpr std::string_view kEnvelope[] = {"protocol_version", "request_id", "op", "body"};
  auto parsed = json::Read(payload);
  if (!parsed.ok()) return RuntimeError::kInvalidResponse;
  const Value* fields[4];
  if (!Members(*parsed, kEnvelope, fields)) return RuntimeError::kInvalidResponse;
  if (!IsUnsigned32(*fields[0]) || !fields[1]->is_unsigned() || !fields[2]->is_string()) {
    return RuntimeError::kInvalidResponse;
  }
  Value body;
  if (!MatchBody(*fields[3], &body)) return RuntimeError::kInvalidResponse;
  const std::string& op = fields[2]->as_string();
  // read_frame has to admit frames of up to 65536 bytes because the op is unknown until the
  // payload is parsed. The tighter limit applies here: a 5000-byte "ready" reply is rejected,
  // while a "scores" reply of that size is not.
  if (op != "scores" && payload.size() > kOtherReplyLimit) return RuntimeError::kInvalidResponse;
  json::Object envelope;
  envelope.push_back({"protocol_version", Value(fields[0]->as_unsigned())});
  envelope.push_back({"request_id", Value(fields[1]->as_unsigned())});
  envelope.push_back({"op", Value(op)});
  envelope.push_back({"body", std::move(body)});
  return Value(std::move(envelope));
}

RuntimeResult<json::Value> read_frame(ByteSource& source) {
  unsigned char prefix[4];
  if (!source.read_exact(reinterpret_cast<char*>(prefix), sizeof prefix)) {
    return RuntimeError::kFailure;
  }
  // Each byte is cast before its shift because unsigned char promotes to int, which cannot hold a
  // top byte of 0x80 or more shifted by 24. Bytes 00 10 00 00 give 0x1000, or 4096.
  uint32_t length = static_cast<uint32_t>(prefix[0]) | static_cast<uint32_t>(prefix[1]) << 8 |
                    static_cast<uint32_t>(prefix[2]) << 16 | static_cast<uint32_t>(prefix[3]) << 24;
  // Tested before the buffer is allocated, so a wild prefix cannot ask for gigabytes. After an
  // oversized length the payload stays unread, and the source is no longer at the start of a
  // frame.
  if (length == 0 || length > kScoresReplyLimit) return RuntimeError::kInvalidResponse;
  std::string payload(length, '\0');
  if (!source.read_exact(payload.data(), payload.size())) return RuntimeError::kFailure;
  return ParseReply(payload);
}

// Gives the JSON text alone; the length prefix and the RequestLimit check are left to the caller.
std::string EncodeRequest(uint64_t request_id, std::string_view op, json::Value body) {
  json::Object envelope;
  envelope.reserve(4);
  envelope.push_back({"protocol_version", Value(kProtocolVersion)});
  envelope.push_back({"request_id", Value(request_id)});
  envelope.push_back({"op", Value(op)});
  envelope.push_back({"body", std::move(body)});
  return json::ToCompact(Value(std::move(envelope)));
}

}  // namespace kestrune::scorer
