/*
 * Holds the fixed table of transforms and filters it for one run. An entry must pass admission,
 * the disabled list, the profile and the content kind, in that order, and the survivors keep their
 * table order, which is the order they run in.
 */
#include "compress/mode_table.h"

#include <algorithm>

namespace kestrune {
namespace {

using K = ContentKind;
using P = TaskProfile;

constexpr TaskProfile kAllProfiles[] = {P::kAll};
constexpr TaskProfile kLogProfiles[] = {P::kGeneral, P::kChangeSummary};
constexpr TaskProfile kDiffProfiles[] = {P::kCodeReview, P::kChangeSummary};
constexpr ContentKind kJsonKinds[] = {K::kOpenaiJson, K::kAnthropicJson, K::kJson};
constexpr ContentKind kPlainJson[] = {K::kJson};
constexpr ContentKind kChatKinds[] = {K::kOpenaiJson, K::kAnthropicJson};
constexpr ContentKind kTextKinds[] = {K::kPlainText, K::kCommandOutput};
constexpr ContentKind kDiffKinds[] = {K::kPlainText, K::kCommandOutput, K::kGitDiff};

// Both three-element arrays are indexed by CompressionLevel. A cap of 0.3 lets 1000 tokens shrink
// to no fewer than 700, and 1.0 sets no real limit. Caps and switches are separate: naming a
// transform in `enabled` turns it on but leaves its cap for that level as it is.
constexpr ModeEntry kModeTable[] = {
    {"1.0.0", kAllProfiles, kJsonKinds, {1.0, 1.0, 1.0}, TransformKind::kJsonMinify,
     {true, true, true}, false},
    {"1.0.0", kAllProfiles, kPlainJson, {0.0, 1.0, 1.0}, TransformKind::kJsonFieldFold,
     {false, true, true}, false},
    {"1.0.0", kAllProfiles, kPlainJson, {0.0, 1.0, 1.0}, TransformKind::kJsonValueDict,
     {false, true, true}, false},
    {"1.0.0", kAllProfiles, kChatKinds, {0.15, 0.3, 0.5}, TransformKind::kSchemaCompaction,
     {false, false, false}, false},
    {"1.0.0", kAllProfiles, kTextKinds, {0.0, 1.0, 1.0}, TransformKind::kLogFieldFold,
     {false, true, true}, false},
    {"1.0.0", kLogProfiles, kTextKinds, {0.0, 0.65, 0.75}, TransformKind::kLogCompaction,
     {false, false, false}, false},
    {"1.0.0", kDiffProfiles, kDiffKinds, {0.0, 0.6, 0.7}, TransformKind::kDiffCompaction,
     {false, false, false}, true},
};

bool Listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <typename T>
bool Contains(std::span<const T> values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::span<const ModeEntry> mode_table() { return kModeTable; }

std::vector<const ModeEntry*> pipeline_for(ContentKind kind, const CompressionPolicy& policy) {
  std::vector<const ModeEntry*> selected;
  for (const ModeEntry& entry : kModeTable) {
    const std::string_view name = Name(entry.transform);
    const bool on_at_level = entry.enabled_at[static_cast<size_t>(policy.level)];
    // An opt-in entry without the policy's opt-in flag depends on its level switch alone, so
    // listing diff_compaction in `enabled` does not admit it. With the flag set it is admitted at
    // each level. Other entries need the level switch or a place in `enabled`.
    const bool admitted = entry.opt_in && !policy.opt_in_transforms
                              ? on_at_level
                              : on_at_level || Listed(policy.enabled, name) || entry.opt_in;
    // `disabled` is tested after admission and so wins over `enabled` and opt-in.
    if (!admitted || Listed(policy.disabled, name)) continue;
    // kAll is a wildcard only on the entry's side: a policy whose profile is kAll does not match
    // log_compaction, which lists kGeneral and kChangeSummary.
    if (!Contains(entry.profiles, TaskProfile::kAll) &&
        !Contains(entry.profiles, policy.task_profile)) {
      continue;
    }
    // No row lists kAuto, so that kind selects nothing; the caller has to settle on a concrete
    // kind first.
    if (!Contains(entry.kinds, kind)) continue;
    // Points into the static table, so the caller owns nothing and the pointer stays valid.
    selected.push_back(&entry);
  }
  return selected;
}

}  // namespace kestrune
