#include "scorer/score_body.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "json/writer.h"
#include "scorer/unicode_space.h"
#include "secrets/secrets.h"

namespace kestrune::scorer {

RuntimeResult<json::Value> BuildScoreBody(const OriginalScoringRequest& request,
                                          std::string_view revision) {
  if (IsBlank(request.query) || request.query.size() > kMaxQueryBytes ||
      !IsValidUtf8(request.query)) {
    return RuntimeError::kRequestLimit;
  }
  if (request.groups.empty() || request.groups.size() > kMaxGroups) {
    return RuntimeError::kRequestLimit;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(request.groups.size());
  for (const OriginalScoringGroup& group : request.groups) {
    if (group.id.empty() || group.id.size() > kMaxGroupIdBytes || !seen.insert(group.id).second ||
        group.text.empty() || !IsValidUtf8(group.id) || !IsValidUtf8(group.text)) {
      return RuntimeError::kRequestLimit;
    }
  }
  json::Array groups;
  groups.reserve(request.groups.size());
  for (const OriginalScoringGroup& group : request.groups) {
    json::Object entry;
    entry.push_back({"id", json::Value(group.id)});
    entry.push_back({"text", json::Value(group.text)});
    groups.emplace_back(std::move(entry));
  }
  json::Object body;
  body.push_back({"schema_version", json::Value(uint64_t{1})});
  body.push_back({"model_revision", json::Value(revision)});
  body.push_back({"query", json::Value(request.query)});
  body.push_back({"groups", json::Value(std::move(groups))});
  json::Value value(std::move(body));
  std::string encoded = json::ToCompact(value);
  // Room for the envelope around the body, so the whole frame stays
  // within its 1 MiB limit.
  size_t framing = 4 * request.groups.size() + 6;
  if (framing < 128) framing = 128;
  if (encoded.size() > kMaxScoreBodyBytes || encoded.size() + framing > kMaxScoreBodyBytes) {
    return RuntimeError::kRequestLimit;
  }
  // The writer escapes tabs and line ends, which the detector reads as the
  // white space inside a secret, so the texts are checked as well as the
  // body.
  if (contains_secret(encoded) || contains_secret(request.query)) return RuntimeError::kConfig;
  for (const OriginalScoringGroup& group : request.groups) {
    if (contains_secret(group.id) || contains_secret(group.text)) return RuntimeError::kConfig;
  }
  return value;
}

}  // namespace kestrune::scorer
