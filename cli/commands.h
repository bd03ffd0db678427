// The kestrune command's subcommands. Each takes the arguments after its
// name and returns the process exit status: 0 on success, 1 when the core
// reports an error (one line on standard error, starting with the error
// code name), 2 for a usage error.
#ifndef KESTRUNE_CLI_COMMANDS_H_
#define KESTRUNE_CLI_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/fit_error.h"
#include "base/kestrune_error.h"

namespace kestrune::cli {

using Arguments = std::vector<std::string>;

int RunCount(const Arguments& args);
int RunCompress(const Arguments& args);
int RunDecode(const Arguments& args);
int RunFit(const Arguments& args);
int RunReceipt(const Arguments& args);
int RunRetrieve(const Arguments& args);

// The error code name a pipeline, codec or store error is reported under.
const char* KestruneErrorCode(const KestruneError& error);

// Prints `code` (and `detail`, when given) as one line on standard error
// and returns 1.
int Fail(const char* code, const std::string& detail = "");

// Fail() with the error's code name and its fixed message, which names the
// fault and never holds input.
int Fail(const FitError& error);

// The value of a decimal argument of at most 64 bits, or nullopt.
std::optional<uint64_t> ParseUnsigned(const std::string& text);

// Prints `message` and a pointer to --help on standard error; returns 2.
int UsageError(const std::string& message);

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_COMMANDS_H_
