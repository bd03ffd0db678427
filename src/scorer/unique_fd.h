// UniqueFd: sole owner of a file descriptor, closed when the owner goes.
// Not thread-safe; one owner at a time.
#ifndef KESTRUNE_SCORER_UNIQUE_FD_H_
#define KESTRUNE_SCORER_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace kestrune::scorer {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace kestrune::scorer

#endif  // KESTRUNE_SCORER_UNIQUE_FD_H_
