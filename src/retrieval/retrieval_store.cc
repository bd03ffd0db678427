/*
 * Keeps byte strings under a namespace and the SHA-256 of their content, either in a map or on
 * disk as a .bin file with a .meta.json file beside it. open picks the backend, and from then on a
 * non-null memory_ means the map. store is a batch of one; store_batch_within validates and hashes
 * the whole batch before a backend changes anything. Both backends then check the budget, merge
 * the retention of entries they replace, and write, all under one lock: a mutex in memory, a
 * StoreLock on disk.
 */
#include "retrieval/retrieval_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <set>

#include "base/quoted.h"
#include "base/sha256.h"
#include "retrieval/file_ops.h"
#include "secrets/secrets.h"

namespace kestrune {
namespace {

// Compares before adding, so the sum cannot wrap; a wrapped total would look small and pass a
// budget check. With b = 5, any a above max - 5 gives max.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return a > max - b ? max : a + b;
}

// A clock set before the epoch gives 0, since casting a negative count would produce a huge time.
uint64_t NowUnix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

std::string EntryPath(const std::string& directory, std::string_view hash,
                      std::string_view suffix) {
  return directory + "/" + std::string(hash) + std::string(suffix);
}

// Metadata goes first: if only the first removal happens, what remains is a .bin that the budget
// scan does not count. Failures are ignored, so a file that is already gone does no harm.
void RemoveEntryFiles(const std::string& directory, std::string_view hash) {
  ::unlink(EntryPath(directory, hash, ".meta.json").c_str());
  ::unlink(EntryPath(directory, hash, ".bin").c_str());
}

// Creates {root}/{namespace}; one that is a symbolic link is refused, so a
// link planted in the root cannot send writes outside it.
KestruneStatus MakeNamespaceDirectory(const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return KestruneError::Io(error);
  struct stat info;
  // lstat looks at the link itself, whereas stat would follow it and report the directory behind
  // it.
  if (::lstat(directory.c_str(), &info) != 0) {
    return KestruneError::Io(std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(info.st_mode))
    return KestruneError::Io(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return {};
}

}  // namespace

KestruneStatus validate_store_input(std::string_view bytes, std::string_view name_space) {
  if (contains_secret(bytes)) {
    return KestruneError::SecretRefused(
        "refusing to persist bytes that match a secret-redaction pattern");
  }
  // The namespace becomes one directory name under the root, so it must be a single path
  // component. An empty name or "." would mean the root itself and ".." its parent. The memory
  // backend is held to the same rule.
  if (name_space.empty() || name_space == "." || name_space == ".." ||
      name_space.find('/') != std::string_view::npos ||
      name_space.find('\\') != std::string_view::npos ||
      // A file name ends at NUL: the entry would land in another namespace.
      name_space.find('\0') != std::string_view::npos) {
    return KestruneError::InvalidInput("invalid retrieval namespace: " + Quoted(name_space));
  }
  return {};
}

KestruneResult<RetrievalStore> RetrievalStore::open(std::string_view backend,
                                                    const std::optional<std::string>& root,
                                                    std::string_view digest) {
  // Checked before the backend, so an unsupported digest is the error reported even when the
  // backend is unknown too.
  if (digest != "sha256") {
    return KestruneError::Config("retrieval hash_algorithm " + Quoted(digest) +
                                 " is not implemented yet in v0.2; only \"sha256\" is supported");
  }
  if (backend == "memory") return memory();
  if (backend == "filesystem") {
    // With memory_ left null, this store works on disk. Nothing is created here; the directories
    // are made by the first store call.
    RetrievalStore store;
    store.root_ = root ? *root : default_store_path();
    return store;
  }
  if (backend == "sqlite") {
    return KestruneError::Config(
        "retrieval backend \"sqlite\" is not implemented yet in v0.2; use \"memory\" or "
        "\"filesystem\"");
  }
  return KestruneError::Config(
      "unknown retrieval backend " + Quoted(backend) +
      "; expected \"memory\" or \"filesystem\" (\"sqlite\" is a documented "
      "v0.2 scope cut)");
}

RetrievalStore RetrievalStore::memory() {
  RetrievalStore store;
  // Held on the heap because it contains a mutex, which cannot be moved, while the store itself is
  // returned by value.
  store.memory_ = std::make_unique<Memory>();
  return store;
}

KestruneResult<RetrievalMarker> RetrievalStore::store(std::string_view bytes,
                                                      std::string_view name_space,
                                                      std::optional<uint64_t> ttl_seconds) {
  // No budget applies. One item gives exactly one marker, so front() below is valid.
  auto markers = store_batch_within({StoreItem{bytes, name_space, ttl_seconds}}, std::nullopt);
  if (!markers.ok()) return markers.error();
  return std::move(markers->front());
}

KestruneResult<std::vector<RetrievalMarker>> RetrievalStore::store_batch_within(
    const std::vector<StoreItem>& items, std::optional<uint64_t> budget_bytes) {
  std::vector<Prepared> prepared;
  prepared.reserve(items.size());
  // Read once, so the whole batch carries the same storage time.
  const uint64_t now = NowUnix();
  for (const StoreItem& item : items) {
    // A single refused item fails the batch here, before anything is written.
    KestruneStatus valid = validate_store_input(item.bytes, item.name_space);
    if (!valid.ok()) return valid.error();
    EntryMeta meta;
    meta.stored_at_unix = now;
    meta.ttl_seconds = item.ttl_seconds;
    meta.bytes = item.bytes.size();
    prepared.push_back({hex_sha256(item.bytes), std::move(meta)});
  }
  if (memory_) return StoreInMemory(items, std::move(prepared), budget_bytes);
  return StoreOnDisk(items, std::move(prepared), budget_bytes);
}

namespace {

// Pairs items and hashes by index, so both must have the same length and order. Duplicate items
// each get their own marker.
std::vector<RetrievalMarker> Markers(const std::vector<StoreItem>& items,
                                     const std::vector<std::string>& hashes) {
  std::vector<RetrievalMarker> markers;
  markers.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    markers.push_back({hashes[i], "sha256", std::string(items[i].name_space), items[i].bytes.size(),
                       items[i].ttl_seconds});
  }
  return markers;
}

}  // namespace

KestruneResult<std::vector<RetrievalMarker>> RetrievalStore::StoreInMemory(
    const std::vector<StoreItem>& items, std::vector<Prepared> prepared,
    std::optional<uint64_t> budget) {
  // Held across the budget check and the writes, so no other store call can use up the room in
  // between.
  std::lock_guard<std::mutex> lock(memory_->mutex);
  auto& entries = memory_->entries;
  if (budget) {
    uint64_t current = 0;
    for (const auto& [key, entry] : entries) current = SaturatingAdd(current, entry.bytes.size());
    uint64_t fresh = 0;
    std::set<std::pair<std::string, std::string>> counted;
    for (size_t i = 0; i < items.size(); ++i) {
      std::pair<std::string, std::string> key{std::string(items[i].name_space), prepared[i].hash};
      // Bytes already stored, or counted earlier in this batch, take no new room. With 60 bytes
      // stored, a budget of 100 and the same new 30 bytes given twice in one namespace, the total
      // is 90 and passes; counting both would give 120.
      if (entries.count(key) != 0 || !counted.insert(key).second) continue;
      fresh = SaturatingAdd(fresh, items[i].bytes.size());
    }
    const uint64_t total = SaturatingAdd(current, fresh);
    // A total equal to the budget is accepted. The check covers the whole batch, so a refusal
    // leaves the map untouched.
    if (total > *budget) return KestruneError::BudgetExceeded(*budget, total);
  }
  std::vector<std::string> hashes;
  hashes.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    std::pair<std::string, std::string> key{std::string(items[i].name_space), prepared[i].hash};
    EntryMeta meta = prepared[i].meta;
    auto old = entries.find(key);
    // Must run before the assignment below replaces the old metadata. A duplicate later in the
    // batch finds the earlier copy here and merges with it.
    if (old != entries.end()) preserve_retention(&meta, old->second.meta);
    entries[key] = MemoryEntry{std::string(items[i].bytes), std::move(meta)};
    hashes.push_back(std::move(prepared[i].hash));
  }
  return Markers(items, hashes);
}

KestruneResult<std::vector<RetrievalMarker>> RetrievalStore::StoreOnDisk(
    const std::vector<StoreItem>& items, std::vector<Prepared> prepared,
    std::optional<uint64_t> budget) {
  std::error_code created;
  std::filesystem::create_directories(root_, created);
  if (created) return KestruneError::Io(created);
  // Taken before the budget scan and held until return, so other writers stay out from the count
  // through the last write and any rollback.
  auto lock = StoreLock::Take(root_);
  if (!lock.ok()) return lock.error();

  if (budget) {
    auto existing = read_all_metadata(root_);
    if (!existing.ok()) return existing.error();
    uint64_t total = 0;
    // Sums the sizes recorded in the metadata, not the sizes of the .bin files.
    for (const MetadataFile& file : *existing) total = SaturatingAdd(total, file.meta.bytes);
    // The views point into `items` and `prepared`, so the hashes must not be moved out while this
    // set is in use.
    std::set<std::pair<std::string_view, std::string_view>> counted;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!counted.insert({items[i].name_space, prepared[i].hash}).second) continue;
      const std::string directory = root_ + "/" + std::string(items[i].name_space);
      // An entry counts as present only with both files, the same test write_all uses below.
      if (IsRegularFile(EntryPath(directory, prepared[i].hash, ".meta.json")) &&
          IsRegularFile(EntryPath(directory, prepared[i].hash, ".bin"))) {
        continue;
      }
      total = SaturatingAdd(total, items[i].bytes.size());
    }
    if (total > *budget) return KestruneError::BudgetExceeded(*budget, total);
  }

  // Only entries that were not whole before this batch are listed, so a rollback does not delete
  // content stored earlier.
  std::vector<std::pair<std::string, std::string>> created_entries;  // (directory, hash)
  std::set<std::string> touched;
  // A lambda so that each early return inside it reaches the one rollback below.
  auto write_all = [&]() -> KestruneStatus {
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string directory = root_ + "/" + std::string(items[i].name_space);
      KestruneStatus made = MakeNamespaceDirectory(directory);
      if (!made.ok()) return made;
      const std::string& hash = prepared[i].hash;
      const std::string data_path = EntryPath(directory, hash, ".bin");
      const std::string meta_path = EntryPath(directory, hash, ".meta.json");
      EntryMeta meta = prepared[i].meta;
      const bool exists = IsRegularFile(data_path) && IsRegularFile(meta_path);
      if (!exists) {
        // Clears the remaining half of an incomplete entry, so that a stale file is not paired
        // with a new one.
        RemoveEntryFiles(directory, hash);
      } else {
        auto text = ReadRegularFile(meta_path, kMaxMetadataBytes);
        if (!text.ok()) return text.error();
        auto old = ParseEntryMeta(*text);
        if (!old.ok()) return KestruneError::Internal("invalid retrieval metadata: " + old.error());
        // Carries over the old leases and expiry, which the metadata written below would otherwise
        // erase.
        preserve_retention(&meta, *old);
      }
      const std::string meta_text = SerializeEntryMeta(meta);
      // Both files are staged before either is published, so running out of space while writing
      // leaves the published files as they were.
      auto staged_data = stage_file(data_path, items[i].bytes);
      if (!staged_data.ok()) return staged_data.error();
      auto staged_meta = stage_file(meta_path, meta_text);
      if (!staged_meta.ok()) {
        ::unlink(staged_data->c_str());
        return staged_meta.error();
      }
      // Data is published before metadata, so a new entry's metadata does not appear before the
      // bytes it describes.
      KestruneStatus published = publish_file(*staged_data, data_path);
      if (!published.ok()) {
        ::unlink(staged_meta->c_str());
        return published;
      }
      // Recorded between the two publishes, so that a failure of the second one also removes the
      // .bin just put in place.
      if (!exists) created_entries.emplace_back(directory, hash);
      published = publish_file(*staged_meta, meta_path);
      if (!published.ok()) return published;
      touched.insert(directory);
    }
    // The renames are durable only once their directories are flushed. Once
    // per batch is enough: a crash before it loses whole files, never mixes
    // them, and an entry missing a file is rewritten whole next time.
    for (const std::string& directory : touched) {
      KestruneStatus synced = sync_directory(directory);
      if (!synced.ok()) return synced;
    }
    return {};
  };
  KestruneStatus written = write_all();
  if (!written.ok()) {
    // Covers every entry the batch created, including those finished before the failing item.
    // Entries that existed already keep whatever was published for them.
    for (const auto& [directory, hash] : created_entries) RemoveEntryFiles(directory, hash);
    return written.error();
  }
  std::vector<std::string> hashes;
  hashes.reserve(items.size());
  for (Prepared& item : prepared) hashes.push_back(std::move(item.hash));
  return Markers(items, hashes);
}

std::optional<MemoryEntry> RetrievalStore::memory_entry(std::string_view name_space,
                                                        std::string_view hash) const {
  // A filesystem store has no map and answers none, the same as for an unknown key.
  if (!memory_) return std::nullopt;
  std::lock_guard<std::mutex> lock(memory_->mutex);
  auto found = memory_->entries.find({std::string(name_space), std::string(hash)});
  if (found == memory_->entries.end()) return std::nullopt;
  // Returns a copy made while the mutex is held, so a later store call cannot change what the
  // caller reads.
  return found->second;
}

}  // namespace kestrune
