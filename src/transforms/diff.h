// Diff compaction: a lossy outline of a unified diff.
//
// File headers ("diff --git", "index ", "--- ", "+++ ") and hunk headers
// ("@@") are kept; added and removed lines are kept when asked; every other
// run of lines becomes one marker, "[<n> context lines dropped]" when
// changes are kept and "[<n> lines dropped]" when they are not. Lines are
// split at line feeds (a carriage return right before one is dropped) and
// joined with bare line feeds, with no final line feed.
//
// Thread-safe: pure function, no shared state.
#ifndef KESTRUNE_TRANSFORMS_DIFF_H_
#define KESTRUNE_TRANSFORMS_DIFF_H_

#include <string>
#include <string_view>

namespace kestrune::diff {

// The compacted diff. Never fails; text that is not a diff becomes a single
// marker line (or stays empty when empty).
std::string compact_diff(std::string_view text, bool keep_changes);

}  // namespace kestrune::diff

#endif  // KESTRUNE_TRANSFORMS_DIFF_H_
