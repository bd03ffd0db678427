// kestrune retrieve [--store DIR] [--holder NAME] HASH
#include <cstdio>

#include "cli/commands.h"
#include "cli/input.h"
#include "retrieval/file_ops.h"
#include "retrieval/stored_entry.h"

namespace kestrune::cli {

// Options and HASH may come in any order, and a repeated option keeps its last value. Nothing is
// read from the store until the whole command line has been accepted.
int RunRetrieve(const Arguments& args) {
  std::optional<std::string> root;
  std::string holder = "default";
  std::optional<std::string> hash;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--store" || arg == "--holder") {
      // Steps onto the value, which is then taken as it stands, even if it looks like an option.
      if (++i == args.size()) return UsageError(arg + " needs a value");
      if (arg == "--store") {
        root = args[i];
      } else {
        holder = args[i];
      }
    } else if (IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (hash) {
      return UsageError("retrieve takes one HASH");
    } else {
      hash = arg;
    }
  }
  if (!hash) return UsageError("retrieve needs the HASH of an entry");
  auto bytes = read_stored_entry(root.value_or(default_store_path()), holder, *hash);
  if (!bytes.ok()) {
    const KestruneError& error = bytes.error();
    // For kIo the text comes from the error's io member instead of its message.
    return Fail(KestruneErrorCode(error),
                error.kind == KestruneErrorKind::kIo ? error.io.message() : error.message);
  }
  // Written by length, so zero bytes in the entry are kept.
  if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() ||
      std::fflush(stdout) != 0) {
    return Fail("InternalError");
  }
  return 0;
}

}  // namespace kestrune::cli
