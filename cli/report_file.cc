#include "cli/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "retrieval/file_ops.h"

namespace kestrune::cli {

bool WriteReportFile(const std::string& path, std::string_view bytes) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
  }
  // The store's staging: a fresh sidecar, flushed, then renamed over.
  auto staged = stage_file(path, bytes);
  if (!staged.ok()) return false;
  if (::rename(staged->c_str(), path.c_str()) != 0) {
    ::unlink(staged->c_str());
    return false;
  }
  return true;
}

}  // namespace kestrune::cli
