// RetrievalStore: keeps byte strings that the pipeline takes out of its
// output, addressed by a namespace and the SHA-256 of the bytes.
//
// Two backends. The memory backend is a map owned by the store object and
// guarded by its mutex. The filesystem backend is a directory tree:
//   {root}/.kestrune.lock              lock file, flock'ed around every batch
//   {root}/{namespace}/{hash}.bin       the bytes, exactly
//   {root}/{namespace}/{hash}.meta.json the EntryMeta, pretty-printed
// Files appear under those names only by rename, data before metadata, so
// an entry is complete exactly when both are regular files; anything less
// is rewritten whole the next time the same bytes are stored.
//
// The store only writes: nothing here reads an entry back (but the memory
// backend's hook for tests), expires or evicts. A batch is all-or-nothing. Thread-safe: every call serialises on
// the mutex (memory) or on the flock, which also excludes other processes
// sharing the root (filesystem).
#ifndef KESTRUNE_RETRIEVAL_RETRIEVAL_STORE_H_
#define KESTRUNE_RETRIEVAL_RETRIEVAL_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/kestrune_error.h"
#include "retrieval/entry_meta.h"

namespace kestrune {

struct RetrievalMarker {
  std::string hash;  // 64 lowercase hex digits
  std::string alg = "sha256";
  std::string name_space;
  uint64_t bytes = 0;
  std::optional<uint64_t> ttl_seconds;
};

struct StoreItem {
  std::string_view bytes;
  std::string_view name_space;
  std::optional<uint64_t> ttl_seconds;
};

struct MemoryEntry {
  std::string bytes;
  EntryMeta meta;
};

class RetrievalStore {
 public:
  // Checks `digest` first (only "sha256"), then the backend: "filesystem"
  // at `root` or default_store_path(), touching nothing; "memory" a new,
  // empty store. "sqlite" and any other name are Config errors.
  static KestruneResult<RetrievalStore> open(std::string_view backend,
                                             const std::optional<std::string>& root,
                                             std::string_view digest);

  // A new, empty memory store.
  static RetrievalStore memory();

  // One item, no budget.
  KestruneResult<RetrievalMarker> store(std::string_view bytes, std::string_view name_space,
                                        std::optional<uint64_t> ttl_seconds);

  // Stores every item or none. With a budget, the bytes already held plus
  // the bytes of entries the batch would create must not exceed it.
  KestruneResult<std::vector<RetrievalMarker>> store_batch_within(
      const std::vector<StoreItem>& items, std::optional<uint64_t> budget_bytes);

  bool is_memory() const { return memory_ != nullptr; }
  const std::string& root() const { return root_; }

  // The memory backend's entry, for inspection; nullopt when absent or
  // this is a filesystem store.
  std::optional<MemoryEntry> memory_entry(std::string_view name_space, std::string_view hash) const;

 private:
  struct Memory {
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, MemoryEntry> entries;
  };

  RetrievalStore() = default;

  struct Prepared {
    std::string hash;
    EntryMeta meta;
  };
  KestruneResult<std::vector<RetrievalMarker>> StoreInMemory(const std::vector<StoreItem>& items,
                                                             std::vector<Prepared> prepared,
                                                             std::optional<uint64_t> budget);
  KestruneResult<std::vector<RetrievalMarker>> StoreOnDisk(const std::vector<StoreItem>& items,
                                                           std::vector<Prepared> prepared,
                                                           std::optional<uint64_t> budget);

  std::unique_ptr<Memory> memory_;  // set for the memory backend
  std::string root_;                // the filesystem backend's root
};

// The per-item check: bytes holding a secret are refused (second kind),
// then a namespace that is empty, ".", "..", or holds "/", "\\" or NUL
// (first).
KestruneStatus validate_store_input(std::string_view bytes, std::string_view name_space);

}  // namespace kestrune

#endif  // KESTRUNE_RETRIEVAL_RETRIEVAL_STORE_H_
