/*
 * Converts the pipeline's enums to their text names, and three of them back, through one constexpr
 * array per enum. Name indexes the array with the enumerator's integer value and Parse searches
 * the same array, so both directions share one spelling.
 */
#include "compress/content_kind.h"

#include <array>

#include "base/name_table.h"

namespace kestrune {
namespace {

// Position is meaning: kJson has the value 3, so kKinds[3] must be "json". A new enumerator needs
// its name at the same position and a larger array size; a size above the number of names would
// leave empty names at the end.
constexpr std::array<std::string_view, 7> kKinds = {
    "auto", "openai_json", "anthropic_json", "json", "plain_text", "command_output", "git_diff"};
constexpr std::array<std::string_view, 3> kLevels = {"conservative", "balanced", "aggressive"};
constexpr std::array<std::string_view, 9> kProfiles = {
    "all",      "general",    "code_review",  "change_summary", "debugging",
    "generation", "api_overview", "retrieval_qa", "agent_history"};
constexpr std::array<std::string_view, 7> kTransforms = {
    "json_minify",   "json_field_fold", "json_value_dict", "schema_compaction",
    "log_field_fold", "log_compaction", "diff_compaction"};

}  // namespace

// There is no range check here, so the value must be a declared enumerator.
std::string_view Name(ContentKind v) { return kKinds[static_cast<size_t>(v)]; }
std::string_view Name(CompressionLevel v) { return kLevels[static_cast<size_t>(v)]; }
std::string_view Name(TaskProfile v) { return kProfiles[static_cast<size_t>(v)]; }
std::string_view Name(TransformKind v) { return kTransforms[static_cast<size_t>(v)]; }

template <>
std::optional<ContentKind> Parse<ContentKind>(std::string_view name) {
  return FindByName<ContentKind>(kKinds, name);
}
template <>
std::optional<CompressionLevel> Parse<CompressionLevel>(std::string_view name) {
  return FindByName<CompressionLevel>(kLevels, name);
}
template <>
std::optional<TaskProfile> Parse<TaskProfile>(std::string_view name) {
  return FindByName<TaskProfile>(kProfiles, name);
}

}  // namespace kestrune
