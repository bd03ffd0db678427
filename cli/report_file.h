// Writing the file that `compress --report` names.
#ifndef KESTRUNE_CLI_REPORT_FILE_H_
#define KESTRUNE_CLI_REPORT_FILE_H_

#include <string>
#include <string_view>

namespace kestrune::cli {

// Replaces the file at `path` with `bytes`, whole or not at all: they go to
// a new file beside it, which is renamed over it once complete, and is
// removed when any step fails. A path naming the file that standard output
// or error writes to (/dev/stdout, or the file output is redirected to) is
// written through that stream, after what it holds. Another path that
// exists and is not a regular file (a device, a pipe, a symbolic link) is
// written in place, since renaming over it would replace the name, not
// feed it.
bool WriteReportFile(const std::string& path, std::string_view bytes);

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_REPORT_FILE_H_
