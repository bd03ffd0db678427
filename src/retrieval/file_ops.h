// The filesystem backend's file operations: staging and publishing files by
// rename, the store lock, the metadata scan that budgets are checked
// against, and the default root.
//
// A published file only ever appears under its final name by rename, after
// its bytes were flushed to stable storage, so a crash never leaves a torn
// file under that name. It can leave stray sidecars
// (".{name}.{pid}.{counter}.tmp" or ".bak") that nothing reads, and a crash
// between the two renames of a replacement leaves the old file only under
// its ".bak" name: the entry is then incomplete, and the next store of the
// same bytes writes it whole again.
//
// Thread-safe: the sidecar counter is atomic; everything else works on the
// paths it is given.
#ifndef KESTRUNE_RETRIEVAL_FILE_OPS_H_
#define KESTRUNE_RETRIEVAL_FILE_OPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/kestrune_error.h"
#include "retrieval/entry_meta.h"

namespace kestrune {

// Metadata files larger than this are refused as unreadable rather than
// read whole. A fresh one is a few hundred bytes, but leases that the
// reading side adds are carried over on every rewrite, without limit; this
// allows about a million of them.
inline constexpr uint64_t kMaxMetadataBytes = uint64_t{64} << 20;

// $XDG_DATA_HOME/kestrune/retrieve, else {HOME or USERPROFILE or
// "."}/.local/share/kestrune/retrieve. Touches nothing.
std::string default_store_path();

// "{dir}/.{file name}.{pid}.{counter}.{suffix}" beside `path`; the file
// name is "entry" when `path` has none or it is not valid UTF-8.
std::string unique_sidecar(const std::string& path, std::string_view suffix);

// Writes `bytes` to a fresh exclusive sidecar of `target` and flushes it
// to stable storage; the sidecar's path. A sidecar name that is already
// taken (left by a killed process with the same id) is stepped over.
// Nothing is left behind on failure.
KestruneResult<std::string> stage_file(const std::string& target, std::string_view bytes);

// Moves `staged` to `target`, keeping the old target as a backup until the
// rename succeeded and restoring it when it did not.
KestruneStatus publish_file(const std::string& staged, const std::string& target);

// Flushes a directory's entries (the renames into it) to stable storage.
KestruneStatus sync_directory(const std::string& directory);

// A flock on {root}/.kestrune.lock, held while this lives: exclusive for a
// writer's whole batch, shared for a reader, so that a reader never lands
// between the two renames that replace a file.
class StoreLock {
 public:
  // Creates the root when needed and waits for the exclusive lock.
  static KestruneResult<StoreLock> Take(const std::string& root);
  // Waits for the shared lock; none when the lock file does not exist,
  // which means nothing was ever written. Creates nothing.
  static KestruneResult<std::optional<StoreLock>> TakeShared(const std::string& root);

  StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StoreLock& operator=(StoreLock&&) = delete;
  StoreLock(const StoreLock&) = delete;
  ~StoreLock();

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when `path` names a regular file, following symbolic links.
bool IsRegularFile(const std::string& path);

// The contents of the regular file at `path` (symbolic links followed),
// opened without blocking so a planted FIFO cannot stall the store; a
// non-regular file is EINVAL, one over `limit` bytes EFBIG.
KestruneResult<std::string> ReadRegularFile(const std::string& path, uint64_t limit);

struct MetadataFile {
  std::string path;
  EntryMeta meta;
};

// Every "*.meta.json" one level below the root's namespace directories
// (directories that are symbolic links are not entered); empty when the
// root is not a directory. A file that does not parse fails the scan.
KestruneResult<std::vector<MetadataFile>> read_all_metadata(const std::string& root);

}  // namespace kestrune

#endif  // KESTRUNE_RETRIEVAL_FILE_OPS_H_
