// The kestrune command's subcommands. Each takes the arguments after its
// name and returns the process exit status: 0 on success, 1 when the core
// reports an error (one line on standard error, starting with the error
// code name), 2 for a usage error.
#ifndef KESTRUNE_CLI_COMMANDS_H_
#define KESTRUNE_CLI_COMMANDS_H_

#include <string>
#include <vector>

namespace kestrune::cli {

using Arguments = std::vector<std::string>;

int RunCount(const Arguments& args);

// Prints `code` (and `detail`, when given) as one line on standard error
// and returns 1.
int Fail(const char* code, const std::string& detail = "");

// Prints `message` and a pointer to --help on standard error; returns 2.
int UsageError(const std::string& message);

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_COMMANDS_H_
