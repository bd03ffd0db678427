#include "retrieval/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/utf8.h"

namespace kestrune {
namespace {

std::atomic<uint64_t> TEMP_COUNTER{0};

// How many taken staging names stage_file steps over before it gives up.
constexpr int kStagingAttempts = 64;

KestruneError LastOsError() {
  return KestruneError::Io(std::error_code(errno, std::generic_category()));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error close itself may give.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string default_store_path() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    return std::string(xdg) + "/kestrune/retrieve";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) home = ".";
  return std::string(home) + "/.local/share/kestrune/retrieve";
}

std::string unique_sidecar(const std::string& path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !IsValidUtf8(name)) name = "entry";
  const uint64_t counter = TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed);
  return directory + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter) +
         "." + std::string(suffix);
}

KestruneResult<std::string> stage_file(const std::string& target, std::string_view bytes) {
  // A process killed while staging leaves its sidecar behind, and a later
  // process can get the same id (in a container the command is often pid
  // 1), so a name that is taken moves on to the next counter value instead
  // of failing that entry for good. The create stays exclusive.
  std::string staged;
  int created = -1;
  for (int attempt = 0; attempt < kStagingAttempts && created < 0; ++attempt) {
    staged = unique_sidecar(target, "tmp");
    created = OpenRetrying(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created < 0 && errno != EEXIST) break;
  }
  if (created < 0) return LastOsError();
  FileDescriptor fd(created);
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.Close() != 0) {
    KestruneError error = LastOsError();
    ::unlink(staged.c_str());
    return error;
  }
  return staged;
}

KestruneStatus publish_file(const std::string& staged, const std::string& target) {
  struct stat info;
  std::string backup;
  if (::lstat(target.c_str(), &info) == 0) {
    backup = unique_sidecar(target, "bak");
    if (::rename(target.c_str(), backup.c_str()) != 0) return LastOsError();
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    KestruneError error = LastOsError();
    if (!backup.empty()) ::rename(backup.c_str(), target.c_str());
    ::unlink(staged.c_str());
    return error;
  }
  if (!backup.empty()) ::unlink(backup.c_str());
  return {};
}

KestruneStatus sync_directory(const std::string& directory) {
  FileDescriptor fd(OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return LastOsError();
  if (::fsync(fd.get()) != 0) return LastOsError();
  return {};
}

namespace {

// Waits for `operation` (LOCK_EX or LOCK_SH) on the open lock file `fd`,
// which must be a regular file.
KestruneStatus LockFile(int fd, int operation) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return LastOsError();
  if (!S_ISREG(info.st_mode))
    return KestruneError::Io(std::make_error_code(std::errc::invalid_argument));
  int locked;
  do {
    locked = ::flock(fd, operation);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return LastOsError();
  return {};
}

}  // namespace

KestruneResult<StoreLock> StoreLock::Take(const std::string& root) {
  std::error_code created;
  std::filesystem::create_directories(root, created);
  if (created) return KestruneError::Io(created);
  const std::string path = root + "/.kestrune.lock";
  // A lock file planted as a symbolic link must not make us create or lock
  // a file outside the root.
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return LastOsError();
  StoreLock lock(fd);
  KestruneStatus locked = LockFile(fd, LOCK_EX);
  if (!locked.ok()) return locked.error();
  return lock;
}

KestruneResult<std::optional<StoreLock>> StoreLock::TakeShared(const std::string& root) {
  const std::string path = root + "/.kestrune.lock";
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Every write takes the lock first, creating the file; without it
    // (or without the root) there is nothing to read and no writer to
    // wait for.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<StoreLock>();
    return LastOsError();
  }
  StoreLock lock(fd);
  KestruneStatus locked = LockFile(fd, LOCK_SH);
  if (!locked.ok()) return locked.error();
  return std::optional<StoreLock>(std::move(lock));
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

KestruneResult<std::string> ReadRegularFile(const std::string& path, uint64_t limit) {
  FileDescriptor fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return LastOsError();
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return LastOsError();
  if (!S_ISREG(info.st_mode))
    return KestruneError::Io(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<uint64_t>(info.st_size) > limit) {
    return KestruneError::Io(std::make_error_code(std::errc::file_too_large));
  }
  std::string contents;
  contents.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastOsError();
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<size_t>(got));
    if (contents.size() > limit) {
      return KestruneError::Io(std::make_error_code(std::errc::file_too_large));
    }
  }
  return contents;
}

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// The names in `path` except "." and "..", with whether each is a real
// directory (not a symbolic link to one).
struct Listed {
  std::string name;
  bool directory = false;
};

KestruneResult<std::vector<Listed>> ListDirectory(const std::string& path) {
  DirectoryHandle directory(::opendir(path.c_str()));
  if (!directory) return LastOsError();
  std::vector<Listed> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return LastOsError();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      const std::string full = path + "/" + std::string(name);
      is_directory = ::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    names.push_back({std::string(name), is_directory});
  }
  return names;
}

}  // namespace

KestruneResult<std::vector<MetadataFile>> read_all_metadata(const std::string& root) {
  std::vector<MetadataFile> found;
  struct stat info;
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return found;
  auto namespaces = ListDirectory(root);
  if (!namespaces.ok()) return namespaces.error();
  for (const Listed& space : *namespaces) {
    if (!space.directory) continue;
    const std::string directory = root + "/" + space.name;
    auto files = ListDirectory(directory);
    if (!files.ok()) return files.error();
    for (const Listed& file : *files) {
      if (file.name.size() < 10 || !EndsWith(file.name, ".meta.json") || !IsValidUtf8(file.name)) {
        continue;
      }
      std::string path = directory + "/" + file.name;
      auto text = ReadRegularFile(path, kMaxMetadataBytes);
      if (!text.ok()) return text.error();
      auto meta = ParseEntryMeta(*text);
      if (!meta.ok()) return KestruneError::Internal("invalid admission metadata: " + meta.error());
      found.push_back({std::move(path), std::move(meta).value()});
    }
  }
  return found;
}

}  // namespace kestrune
