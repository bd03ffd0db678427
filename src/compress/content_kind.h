// The vocabularies that steer the compression pipeline: what kind of
// content it is given, how hard to compress, for which task, and the names
// of the seven table transforms. Each value's name is its text in reports
// and in the policy's enabled / disabled lists.
#ifndef KESTRUNE_COMPRESS_CONTENT_KIND_H_
#define KESTRUNE_COMPRESS_CONTENT_KIND_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

enum class ContentKind : uint8_t {
  kAuto,
  kOpenaiJson,
  kAnthropicJson,
  kJson,
  kPlainText,
  kCommandOutput,
  kGitDiff,
};

enum class CompressionLevel : uint8_t { kConservative, kBalanced, kAggressive };

enum class TaskProfile : uint8_t {
  kAll,
  kGeneral,
  kCodeReview,
  kChangeSummary,
  kDebugging,
  kGeneration,
  kApiOverview,
  kRetrievalQa,
  kAgentHistory,
};

enum class TransformKind : uint8_t {
  kJsonMinify,
  kJsonFieldFold,
  kJsonValueDict,
  kSchemaCompaction,
  kLogFieldFold,
  kLogCompaction,
  kDiffCompaction,
};

std::string_view Name(ContentKind kind);
std::string_view Name(CompressionLevel level);
std::string_view Name(TaskProfile profile);
std::string_view Name(TransformKind transform);

// Parse<E>(name): the value named `name`, or nullopt for any other text.
template <typename E>
std::optional<E> Parse(std::string_view name);

// The JSON kinds are parsed before the pipeline starts and get the JSON
// safety checks.
inline bool IsJsonKind(ContentKind kind) {
  return kind == ContentKind::kOpenaiJson || kind == ContentKind::kAnthropicJson ||
         kind == ContentKind::kJson;
}

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_CONTENT_KIND_H_
