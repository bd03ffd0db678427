#include "scorer/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "scorer/unique_fd.h"

namespace kestrune::scorer {
namespace {

bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Each level being emptied holds a descriptor, so a directory this deep is
// moved up to the top of the tree and emptied by a later pass instead.
constexpr int kMaxRemovalDepth = 64;

// Renames `name` in `dir_fd` to a fresh ".deep-N" in `top_fd`, never over
// an existing entry.
bool MoveUp(int dir_fd, const std::string& name, int top_fd, uint64_t* moved) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string target = ".deep-" + std::to_string((*moved)++);
    if (::renameat2(dir_fd, name.c_str(), top_fd, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Empties the directory open as `dir_fd` (which this takes over), `depth`
// levels below the top open as `top_fd`. Returns how many directories it
// moved up for another pass.
uint64_t RemoveContents(int dir_fd, int depth, int top_fd, uint64_t* moved) {
  DirHandle dir(::fdopendir(dir_fd));
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  // Collect first: unlinking while iterating may skip entries.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int fd = ::dirfd(dir.get());
  uint64_t deferred = 0;
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth >= kMaxRemovalDepth) {
        if (MoveUp(fd, name, top_fd, moved)) ++deferred;
        continue;
      }
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      deferred += RemoveContents(child, depth + 1, top_fd, moved);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  return deferred;
}

}  // namespace

RuntimeResult<std::string> read_bounded(const std::string& path, size_t limit) {
  if (HasNul(path)) return RuntimeError::kConfig;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return RuntimeError::kConfig;
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return RuntimeError::kConfig;
  if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) > limit) {
    return RuntimeError::kConfig;
  }
  std::string content;
  size_t wanted = limit + 1;
  size_t reserve = S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 4096;
  content.reserve(reserve < wanted ? reserve : wanted);
  char buffer[65536];
  while (content.size() < wanted) {
    size_t chunk = wanted - content.size();
    if (chunk > sizeof buffer) chunk = sizeof buffer;
    ssize_t got = ::read(file.get(), buffer, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return RuntimeError::kConfig;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  if (content.size() > limit) return RuntimeError::kConfig;
  return content;
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  if (path.empty() || HasNul(path)) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool PathInside(std::string_view root, std::string_view path) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.substr(0, root.size()) == root &&
         path[root.size()] == '/';
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

std::string ParentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsDirectory(const std::string& path) {
  if (path.empty() || HasNul(path)) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path) {
  if (path.empty() || HasNul(path)) return std::nullopt;
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return names;
}

void RemoveTree(const std::string& path) {
  if (path.empty() || HasNul(path)) return;
  UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() < 0) return;
  // A pass that moved directories up leaves them 63 levels shallower, so
  // the passes end however deep the tree was.
  uint64_t moved = 0;
  for (;;) {
    int pass = ::openat(top.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pass < 0 || RemoveContents(pass, 1, top.get(), &moved) == 0) break;
  }
  ::rmdir(path.c_str());
}

}  // namespace kestrune::scorer
