// File-system access of the scorer runtime: bounded reads, canonical paths
// and the containment test, directory listing, and the symlink-safe removal
// of a worker's work directory.
//
// Every path is a byte string; one holding a NUL byte names no file and
// fails every operation here. Thread-safe: no state.
#ifndef KESTRUNE_SCORER_FILE_ACCESS_H_
#define KESTRUNE_SCORER_FILE_ACCESS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime_error.h"

namespace kestrune::scorer {

// The whole content of `path` when it is at most `limit` bytes. Reads at
// most limit + 1 bytes; an open or read error or a longer file is Config.
// The file is closed before returning.
RuntimeResult<std::string> read_bounded(const std::string& path, size_t limit);

// The absolute path with every symbolic link, "." and ".." resolved, or
// nothing when the path does not resolve.
std::optional<std::string> CanonicalPath(const std::string& path);

// True when `path` lies strictly below `root`, compared component by
// component (so "/a/bc" is not inside "/a/b"). Both must be canonical.
bool PathInside(std::string_view root, std::string_view path);

// `directory` and `name` joined by exactly one separator.
std::string JoinPath(std::string_view directory, std::string_view name);

// The path without its last component ("/" for "/x").
std::string ParentPath(std::string_view path);

// True when `path` names a directory (following symbolic links).
bool IsDirectory(const std::string& path);

// The entry names of a directory, without "." and "..", or nothing when it
// cannot be listed.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);

// Removes the directory `path` and everything below it without following
// any symbolic link: links are removed, never their targets. Trees of any
// depth go, with a bounded number of descriptors open. Errors are ignored;
// whatever cannot be removed stays.
void RemoveTree(const std::string& path);

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_FILE_ACCESS_H_
