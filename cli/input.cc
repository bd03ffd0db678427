/*
 * Reads a command's whole input into memory under a fixed size limit and makes names fit for
 * one-line messages. A command offers each non-option argument to Take and calls Read once parsing
 * is done. Read settles on a descriptor, collects its bytes, and reports failure itself through
 * Fail, with the path passed through PrintableText.
 */
#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "cli/commands.h"

namespace kestrune::cli {

std::string PrintableText(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High nibble first: byte 0x1b becomes \x1b.
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  };
  for (size_t i = 0; i < text.size();) {
    const DecodedCodePoint decoded = DecodeUtf8(text, i);
    const char32_t c = decoded.code_point;
    // Bytes that are not UTF-8, and controls (the C1 ones start terminal
    // sequences too), would make the line unreadable or unsafe to show.
    if (!decoded.valid || c < 0x20 || (c >= 0x7f && c < 0xa0) || c == '\\') {
      // Escapes each byte of the sequence, not the code point: U+009B is stored as C2 9B and shows
      // as \xc2\x9b.
      for (uint32_t k = 0; k < decoded.length; ++k) escape(static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text, i, decoded.length);
    }
    i += decoded.length;
  }
  return out;
}

// An empty argument counts as given too, so it is opened as a path and does not fall back to
// standard input.
bool InputPath::Take(const std::string& arg) {
  if (given_) return false;
  path_ = arg;
  given_ = true;
  return true;
}

std::optional<std::string> InputPath::Read() const {
  const bool from_stdin = !given_ || path_ == "-";
  const std::string name = from_stdin ? std::string("standard input") : PrintableText(path_);
  const int fd = from_stdin ? STDIN_FILENO : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::string content;
  bool failed = fd < 0;
  bool too_large = false;
  struct stat info;
  // Refuses an oversized regular file before reading any of it. Pipes and files that grow
  // meanwhile are left to the check in the loop.
  if (!failed && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > kMaxInputBytes) {
    too_large = true;
  }
  char buffer[1 << 16];
  while (!failed && !too_large) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is retried.
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // Tested before appending, so `content` never exceeds the limit; exactly kMaxInputBytes still
    // passes.
    if (content.size() + static_cast<size_t>(n) > kMaxInputBytes) {
      too_large = true;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  // Closes only a descriptor opened here; standard input belongs to the process.
  if (fd >= 0 && !from_stdin) ::close(fd);
  if (failed) {
    Fail("InvalidInputError", "cannot read " + name);
    return std::nullopt;
  }
  if (too_large) {
    Fail("InvalidInputError", name + " is 4 GiB or more");
    return std::nullopt;
  }
  return content;
}

}  // namespace kestrune::cli
