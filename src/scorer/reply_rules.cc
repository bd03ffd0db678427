/*
 * Decides whether a well-formed reply is the right answer to the outstanding request.
 * CheckEnvelope ties a reply to its request, CheckError turns an error reply into its error kind,
 * and ExpectReady or ReadScores then tests for the one op that was expected. CheckError has to
 * come before those two, since they answer InvalidResponse to an "error" op and the worker's code
 * would be lost. The functions share no state.
 */
#include "scorer/reply_rules.h"

#include <cmath>

#include "scorer/frame.h"

namespace kestrune::scorer {
namespace {

const json::Value* Field(const json::Value& object, std::string_view key) {
  return object.find(key);
}

bool IsOp(const json::Value& reply, std::string_view op) {
  const json::Value* value = Field(reply, "op");
  return value != nullptr && value->is_string() && value->as_string() == op;
}

}  // namespace

RuntimeStatus CheckEnvelope(const json::Value& reply, uint64_t request_id) {
  // Exactly four members, with all four names found below, leaves no room for an extra key.
  // Comparing the request id keeps a late answer to request 7 from being taken as the answer to
  // request 8.
  if (!reply.is_object() || reply.as_object().size() != 4) return RuntimeError::kInvalidResponse;
  const json::Value* version = Field(reply, "protocol_version");
  const json::Value* id = Field(reply, "request_id");
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() != kProtocolVersion ||
      id == nullptr || !id->is_unsigned() || id->as_unsigned() != request_id ||
      Field(reply, "op") == nullptr || Field(reply, "body") == nullptr) {
    return RuntimeError::kInvalidResponse;
  }
  return {};
}

RuntimeStatus CheckError(const json::Value& reply) {
  // Success here means only that the reply is not an error; its op and body are still unchecked.
  if (!IsOp(reply, "error")) return {};
  const json::Value* body = Field(reply, "body");
  if (body == nullptr || !body->is_object() || body->as_object().size() != 1) {
    return RuntimeError::kInvalidResponse;
  }
  const json::Value* code = Field(*body, "code");
  if (code == nullptr || !code->is_string()) return RuntimeError::kInvalidResponse;
  if (code->as_string() == "failure") return RuntimeError::kFailure;
  if (code->as_string() == "selection_limit") return RuntimeError::kSelectionLimit;
  return RuntimeError::kInvalidResponse;
}

// The phase must match exactly, so a ready reply for one phase cannot stand in for another.
RuntimeStatus ExpectReady(const json::Value& reply, std::string_view phase) {
  if (!IsOp(reply, "ready")) return RuntimeError::kInvalidResponse;
  const json::Value* body = Field(reply, "body");
  if (body == nullptr || !body->is_object() || body->as_object().size() != 1) {
    return RuntimeError::kInvalidResponse;
  }
  const json::Value* value = Field(*body, "phase");
  if (value == nullptr || !value->is_string() || value->as_string() != phase) {
    return RuntimeError::kInvalidResponse;
  }
  return {};
}

RuntimeResult<ScoreSet> ReadScores(const json::Value& reply, std::string_view revision,
                                   const std::vector<std::string>& ids) {
  if (!IsOp(reply, "scores")) return RuntimeError::kInvalidResponse;
  const json::Value* body = Field(reply, "body");
  if (body == nullptr) return RuntimeError::kInvalidResponse;
  const json::Value* response = Field(*body, "response");
  const json::Value* diagnostics = Field(*body, "diagnostics");
  if (response == nullptr || diagnostics == nullptr) return RuntimeError::kInvalidResponse;
  const json::Value* schema = Field(*response, "schema_version");
  const json::Value* model = Field(*response, "model_revision");
  const json::Value* scores = Field(*response, "scores");
  const json::Value* outside = Field(*diagnostics, "outside_training_group_counts");
  const json::Value* cross = Field(*diagnostics, "cross_window_context_unqualified");
  // The count must equal ids.size() before the loop starts, which keeps the indexing below in
  // range. With no ids, only an empty scores array passes, and the resulting set is empty.
  if (schema == nullptr || !schema->is_unsigned() || schema->as_unsigned() != 1 ||
      model == nullptr || !model->is_string() || model->as_string() != revision ||
      scores == nullptr || !scores->is_array() || scores->as_array().size() != ids.size() ||
      outside == nullptr || !outside->is_bool() || cross == nullptr || !cross->is_bool()) {
    return RuntimeError::kInvalidResponse;
  }
  ScoreSet set;
  set.scores.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const json::Value& entry = scores->as_array()[i];
    if (!entry.is_array() || entry.as_array().size() != 2) return RuntimeError::kInvalidResponse;
    const json::Value& id = entry.as_array()[0];
    const json::Value& score = entry.as_array()[1];
    // Ids are compared by position, not looked up: for ids "a", "b", a reply listing "b" first
    // fails at i = 0 even though both groups are present. This is what keeps set.scores in request
    // order.
    if (!id.is_string() || id.as_string() != ids[i] || !score.is_number()) {
      return RuntimeError::kInvalidResponse;
    }
    // Envelopes from ParseReply already hold scores as floats; the integer branches cover a value
    // built in some other way, where 2 becomes 2.0.
    double number = score.is_float()      ? score.as_float()
                    : score.is_unsigned() ? static_cast<double>(score.as_unsigned())
                                          : static_cast<double>(score.as_signed());
    // One NaN or infinite score rejects the whole reply, so callers never receive a partial set.
    if (!std::isfinite(number)) return RuntimeError::kInvalidResponse;
    set.scores.push_back(GroupScore{id.as_string(), number});
  }
  set.outside_training_group_counts = outside->as_bool();
  set.cross_window_context_unqualified = cross->as_bool();
  return set;
}

}  // namespace kestrune::scorer
