// EntryMeta: the metadata file written beside every stored entry, and the
// rule that carries an old entry's retention over to its rewrite.
//
// On disk it is a pretty-printed JSON object with the members version,
// stored_at_unix, ttl_seconds, bytes and leases, in that order. Reading
// ignores unknown members and refuses a member given twice.
//
// Thread-safe: plain data and pure functions.
#ifndef KESTRUNE_RETRIEVAL_ENTRY_META_H_
#define KESTRUNE_RETRIEVAL_ENTRY_META_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrune {

struct Lease {
  std::string holder;
  uint64_t retain_until_unix = 0;

  friend bool operator==(const Lease&, const Lease&) = default;
};

struct EntryMeta {
  uint32_t version = 1;  // absent on disk reads as 0
  uint64_t stored_at_unix = 0;
  std::optional<uint64_t> ttl_seconds;  // none: the entry does not expire
  uint64_t bytes = 0;
  std::vector<Lease> leases;

  friend bool operator==(const EntryMeta&, const EntryMeta&) = default;
};

// The metadata in `text`, or a message saying why it does not parse.
Result<EntryMeta, std::string> ParseEntryMeta(std::string_view text);

// The pretty form: two-space indents, "name": value, no final newline.
std::string SerializeEntryMeta(const EntryMeta& meta);

// Merges `old`'s retention into `fresh`: the smaller version, the old
// leases, and a TTL that never moves the expiry earlier (no TTL when either
// has none). stored_at_unix and bytes stay those of `fresh`.
void preserve_retention(EntryMeta* fresh, const EntryMeta& old);

}  // namespace kestrune

#endif  // KESTRUNE_RETRIEVAL_ENTRY_META_H_
