#include "cli/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::cli {

std::optional<std::string> ReadInput(const std::string& path) {
  const bool from_stdin = path.empty() || path == "-";
  const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  if (!from_stdin) ::close(fd);
  if (failed) return std::nullopt;
  return content;
}

}  // namespace kestrune::cli
