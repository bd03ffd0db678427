// Log compaction: a lossy rewrite of logs and command output.
//
// A run of three or more byte-equal adjacent lines becomes its first line,
// the marker "[repeated <n>x]" and its last line. Lines are split at line
// feeds (a carriage return right before one is dropped) and the output joins
// them with bare line feeds and has no final line feed.
//
// Thread-safe: pure functions, no shared state.
#ifndef KESTRUNE_TRANSFORMS_LOGS_H_
#define KESTRUNE_TRANSFORMS_LOGS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::logs {

// The compacted text; with `strip_timestamps` a leading ISO 8601 or syslog
// timestamp (and the blanks after it) is first removed from every line.
std::string compact(std::string_view text, bool strip_timestamps);

// `line` without a leading timestamp and the blanks after it, or `line`
// itself when it does not start with one.
std::string_view strip_timestamp(std::string_view line);

// Appends `lines` to `out`, each adjacent run of equal lines through
// push_run; every written line is followed by a line feed.
void collapse_adjacent_runs(std::span<const std::string_view> lines, std::string* out);

// Appends a run of `count` (at least 1) equal lines: once, twice, or as the
// line, the repeat marker and the line again; each followed by a line feed.
void push_run(std::string_view line, size_t count, std::string* out);

}  // namespace kestrune::logs

#endif  // KESTRUNE_TRANSFORMS_LOGS_H_
