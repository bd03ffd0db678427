/*
 * Writes a report by one of three routes, chosen by what the path refers to at that moment. The
 * process's own output streams are tried first, then an existing non-regular file is written in
 * place, and everything else is staged and renamed. The first match decides, so the order of the
 * tests matters.
 */
#include "cli/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "retrieval/file_ops.h"

namespace kestrune::cli {
namespace {

bool WriteTo(std::FILE* stream, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
         std::fflush(stream) == 0;
}

// Standard output or error when `path` names the file it writes to.
std::FILE* StreamWritingTo(const std::string& path) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) return nullptr;
  for (std::FILE* stream : {stdout, stderr}) {
    struct stat open;
    // Device and inode together identify a file however its path is spelled.
    if (::fstat(::fileno(stream), &open) == 0 && open.st_dev == target.st_dev &&
        open.st_ino == target.st_ino) {
      return stream;
    }
  }
  return nullptr;
}

}  // namespace

bool WriteReportFile(const std::string& path, std::string_view bytes) {
  if (std::FILE* stream = StreamWritingTo(path)) return WriteTo(stream, bytes);
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = WriteTo(file, bytes);
    // fclose comes first so that the file is closed even after a failed write.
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
