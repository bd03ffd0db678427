// Reading one stored entry back from a filesystem store, for the command
// line: the store itself only writes.
//
// The entry must be complete (both files regular, the metadata parsing and
// naming the data file's length) and its bytes must hash to the name they
// are stored under. Nothing on disk is created or changed. The read holds
// the store's lock shared, so it waits for a writer's batch to finish and
// sees each file before or after that batch, never absent or partial.
//
// Thread-safe: no shared state.
#ifndef KESTRUNE_RETRIEVAL_STORED_ENTRY_H_
#define KESTRUNE_RETRIEVAL_STORED_ENTRY_H_

#include <string>
#include <string_view>

#include "base/kestrune_error.h"

namespace kestrune {

// Stored entries larger than this are refused rather than read whole.
inline constexpr uint64_t kMaxStoredEntryBytes = uint64_t{1} << 30;

// The bytes stored under `hash` in `name_space`. Errors: InvalidInput for
// a malformed hash or namespace, or an entry that is absent or incomplete;
// Internal for corrupt metadata or bytes that do not match the hash; Io for
// other file system failures.
KestruneResult<std::string> read_stored_entry(const std::string& root, std::string_view name_space,
                                              std::string_view hash);

}  // namespace kestrune

#endif  // KESTRUNE_RETRIEVAL_STORED_ENTRY_H_
