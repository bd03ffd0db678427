#include "scorer/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "scorer/unique_fd.h"

namespace kestrune::scorer {
namespace {

bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Deeper trees than this are left in place rather than risk running out of
// descriptors; a worker has no reason to build them.
constexpr int kMaxRemovalDepth = 64;

// Empties the directory open as `dir_fd` (which this takes over).
void RemoveContents(int dir_fd, int depth) {
  DirHandle dir(::fdopendir(dir_fd));
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  // Collect first: unlinking while iterating may skip entries.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int fd = ::dirfd(dir.get());
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth >= kMaxRemovalDepth) continue;
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      RemoveContents(child, depth + 1);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

}  // namespace

RuntimeResult<std::string> read_bounded(const std::string& path, size_t limit) {
  if (HasNul(path)) return RuntimeError::kConfig;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return RuntimeError::kConfig;
  struct stat info;
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) > limit) {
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
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveContents(fd, 1);
  ::rmdir(path.c_str());
}

}  // namespace kestrune::scorer
