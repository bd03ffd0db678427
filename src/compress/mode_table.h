// The mode table: the seven table transforms, in the order they run, with
// the kinds and profiles they serve, their per-level reduction caps and
// defaults. A compile-time constant; pipeline_for selects from it.
#ifndef KESTRUNE_COMPRESS_MODE_TABLE_H_
#define KESTRUNE_COMPRESS_MODE_TABLE_H_

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "compress/compression_policy.h"
#include "compress/content_kind.h"

namespace kestrune {

struct ModeEntry {
  std::string_view version;              // copied into the transform's report
  std::span<const TaskProfile> profiles;  // kAll serves every profile
  std::span<const ContentKind> kinds;
  std::array<double, 3> max_reduction;   // by level: largest accepted saving ratio
  TransformKind transform;
  std::array<bool, 3> enabled_at;        // by level: on by default
  bool opt_in;                           // admitted by opt_in_transforms at any level
};

// The table, in its fixed order.
std::span<const ModeEntry> mode_table();

// The entries the policy selects for `kind`, in table order: admitted (by
// level, `enabled`, or opt-in), not disabled, serving the policy's profile
// and the kind.
std::vector<const ModeEntry*> pipeline_for(ContentKind kind, const CompressionPolicy& policy);

}  // namespace kestrune

#endif  // KESTRUNE_COMPRESS_MODE_TABLE_H_
