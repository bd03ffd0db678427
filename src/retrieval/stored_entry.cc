/*
 * Fetches the bytes of one entry and proves them against both their digest and the length in the
 * metadata. The hash and the namespace are checked first, because they become parts of a path. The
 * lock is then held until the return, so the presence checks and both reads see one state of the
 * entry.
 */
#include "retrieval/stored_entry.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/quoted.h"
#include "base/sha256.h"
#include "retrieval/entry_meta.h"
#include "retrieval/file_ops.h"
#include "retrieval/retrieval_store.h"

namespace kestrune {
namespace {

// Uppercase digits fail too: the hash becomes a file name and is later compared with lowercase
// hex.
bool IsDigest(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (const char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

KestruneResult<std::string> read_stored_entry(const std::string& root, std::string_view name_space,
                                              std::string_view hash) {
  if (!IsDigest(hash)) {
    return KestruneError::InvalidInput(
        "invalid entry hash: expected 64 lowercase hexadecimal digits");
  }
  // The namespace rules of writing, without the secret check on bytes.
  KestruneStatus valid = validate_store_input("", name_space);
  if (!valid.ok()) return valid.error();

  // Writers replace a file by two renames, and between them its name is
  // absent; they hold the lock exclusively for that.
  auto lock = StoreLock::TakeShared(root);
  if (!lock.ok()) return lock.error();

  const std::string directory = root + "/" + std::string(name_space);
  struct stat info;
  // lstat does not follow a symbolic link, so a namespace that is a link counts as absent.
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return KestruneError::InvalidInput("no stored entry " + std::string(hash) + " in namespace " +
                                       Quoted(name_space));
  }
  const std::string data_path = directory + "/" + std::string(hash) + ".bin";
  const std::string meta_path = directory + "/" + std::string(hash) + ".meta.json";
  if (!IsRegularFile(data_path) || !IsRegularFile(meta_path)) {
    return KestruneError::InvalidInput("no stored entry " + std::string(hash) + " in namespace " +
                                       Quoted(name_space));
  }
  // The metadata comes first, so an entry whose metadata is bad fails before up to 1 GiB of data
  // is read.
  auto meta_text = ReadRegularFile(meta_path, kMaxMetadataBytes);
  if (!meta_text.ok()) return meta_text.error();
  auto meta = ParseEntryMeta(*meta_text);
  if (!meta.ok()) return KestruneError::Internal("invalid retrieval metadata: " + meta.error());
  auto bytes = ReadRegularFile(data_path, kMaxStoredEntryBytes);
  if (!bytes.ok()) return bytes.error();
  // Both must hold: 10 bytes that match the hash are still refused when the metadata says 12.
  if (hex_sha256(*bytes) != hash || meta->bytes != bytes->size()) {
    return KestruneError::Internal("stored entry is corrupt: its bytes do not match its hash");
  }
  return std::move(bytes).value();
}

}  // namespace kestrune
