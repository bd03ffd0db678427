// kestrune: the command-line interface over the same core as the module.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/version.h"
#include "cli/command_process.h"
#include "cli/commands.h"
#include "cli/input.h"

namespace kestrune::cli {
namespace {

// Run prints this on standard output when help is asked for and on standard error when no command
// is given. The exit statuses promised at its end are the ones Fail (1) and UsageError (2) return,
// so change them together.
constexpr const char kHelp[] =
    "usage: kestrune <command> [options]\n"
    "\n"
    "Commands:\n"
    "  count [--encoding o200k_base|cl100k_base] [FILE]\n"
    "      Print the exact token count of FILE's bytes (standard input when\n"
    "      FILE is absent or \"-\"). Invalid UTF-8 is replaced by U+FFFD and\n"
    "      special tokens such as <|endoftext|> count as one token.\n"
    "      The default encoding is o200k_base.\n"
    "  count --openai [FILE]\n"
    "      Read an OpenAI chat completions request body (JSON) and print the\n"
    "      local estimate for gpt-4o-2024-08-06 as JSON, for example\n"
    "      {\"tokens\":21,\"basis\":\"estimated\"}. Requests it does not fully\n"
    "      understand (tools, images, other models) print\n"
    "      {\"tokens\":null,\"basis\":\"unavailable\"}.\n"
    "  compress --kind KIND [options] [--report FILE] [FILE]\n"
    "      Run the compression pipeline on FILE (or standard input) with the\n"
    "      o200k_base estimator and write the output to standard output.\n"
    "      KIND: auto, openai_json, anthropic_json, json, plain_text,\n"
    "      command_output, git_diff. Options (unset ones take the defaults):\n"
    "        --level conservative|balanced|aggressive   --profile PROFILE\n"
    "        --enable NAME  --disable NAME  (repeatable; transform names)\n"
    "        --target N  --toon  --opt-in  --no-protect-last-user\n"
    "        --lossy  --lossy-ratio R  --keep-ratio R  --preserve PATH\n"
    "        --keep-original  --store DIR  --backend NAME\n"
    "        --holder NAME  --ttl SECONDS  --budget-bytes N\n"
    "        --report FILE   write the compression report as JSON to FILE\n"
    "      PROFILE: all, general, code_review, change_summary, debugging,\n"
    "      generation, api_overview, retrieval_qa, agent_history.\n"
    "  decode [--from auto|json|toon|text] [FILE]\n"
    "      Undo the reversible encodings (value dictionary, field folding,\n"
    "      TOON, log folding) and write the plain bytes. Default: auto.\n"
    "  fit --target N [--mode strict|best_effort] [--no-selection]\n"
    "      [--counter encoding:o200k_base|encoding:cl100k_base|openai:gpt-4o-2024-08-06]\n"
    "      [--approval FILE] [--queue-capacity N] [--queue-timeout-ms N] [FILE]\n"
    "      Fit the input document in FILE (or standard input) to N tokens and\n"
    "      print {\"payload\":...,\"receipt\":{...}}. With --approval, optional\n"
    "      groups are chosen by the approved scorer runtime. Defaults: counter\n"
    "      encoding:o200k_base, mode strict, selection allowed, queue capacity\n"
    "      8, queue timeout 30000 ms.\n"
    "  receipt [FILE]\n"
    "      Validate a receipt and print it in canonical form.\n"
    "  retrieve [--store DIR] [--holder NAME] HASH\n"
    "      Print the bytes a lossy compress stored under HASH (the hash of a\n"
    "      $kr_ref marker, or of the original with --keep-original), after\n"
    "      checking that they still hash to it. Reads the store without\n"
    "      changing it. Defaults: the default store, holder \"default\".\n"
    "  help, --help, -h\n"
    "      Print this help.\n"
    "  --version\n"
    "      Print the version.\n"
    "\n"
    "On failure the command exits with status 1 and prints one line on\n"
    "standard error that starts with the error code name (for example\n"
    "ConfigError); usage errors exit with status 2.\n";

}  // namespace

// Returns the exit status, so that a command can report and leave in one statement. The code name
// comes first on the line; the colon appears only when there is a detail to follow it.
int Fail(const char* code, const std::string& detail) {
  if (detail.empty()) {
    std::fprintf(stderr, "%s\n", code);
  } else {
    std::fprintf(stderr, "%s: %s\n", code, detail.c_str());
  }
  return 1;
}

// Takes the code name from fit_error and goes through the overload above, so a fit failure has the
// same line format and status.
int Fail(const FitError& error) { return Fail(fit_error(error.kind), std::string(error.message)); }

// Maps the core's error kinds to the names printed by Fail. A kind without a case, such as kIo,
// becomes InternalError. The results are string literals, so the caller may keep the pointer.
const char* KestruneErrorCode(const KestruneError& error) {
  switch (error.kind) {
    case KestruneErrorKind::kInvalidInput: return "InvalidInputError";
    case KestruneErrorKind::kSecretRefused: return "SafetyError";
    case KestruneErrorKind::kConfig: return "ConfigError";
    case KestruneErrorKind::kEncodingLoad: return "AccountingError";
    default: return "InternalError";
  }
}

// Accepts decimal digits only: a sign, a space or an empty text gives nullopt, not zero. Leading
// zeros are accepted, so "007" is 7.
std::optional<uint64_t> ParseUnsigned(const std::string& text) {
  // The largest uint64_t has 20 digits. A longer text is refused before its value is looked at,
  // even if it is all zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while for digit 6 the
    // limit drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Status 2 tells a wrong command line apart from a command that ran and failed, which is status 1.
int UsageError(const std::string& message) {
  // The message may quote an argument, which may hold anything.
  std::fprintf(stderr, "kestrune: %s (see kestrune --help)\n", PrintableText(message).c_str());
  return 2;
}

// Writes `text` to standard output; a write that fails is an error, as
// for every command's output.
int PrintOut(const char* text) {
  // fputs may only fill the buffer, so the flush is what brings out a failure such as a full disk
  // while the exit status can still show it.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) return Fail("InternalError");
  return 0;
}

// Runs the command that argv names.
int Run(int argc, char** argv) {
  // Must come before argv[1] is read. The help goes to standard error here, so a pipeline reading
  // standard output gets nothing.
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  const std::string command = argv[1];
  // Holds what follows the command name. With argc at least 2 the range is valid, and it is empty
  // when the command stands alone.
  const Arguments args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") return PrintOut(kHelp);
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // throughout PrintOut.
  if (command == "--version") return PrintOut((std::string(kVersion) + "\n").c_str());
  if (command == "count") return RunCount(args);
  if (command == "compress") return RunCompress(args);
  if (command == "decode") return RunDecode(args);
  if (command == "fit") return RunFit(args);
  if (command == "receipt") return RunReceipt(args);
  if (command == "retrieve") return RunRetrieve(args);
  return UsageError("unknown command " + command);
}

}  // namespace kestrune::cli

int main(int argc, char** argv) {
  // The core reports its errors as values; only a failed allocation
  // throws, and it is reported like any other error.
  try {
    // Done before Run, so that no command starts unless the process was set up.
    const auto process = kestrune::cli::CommandProcess::Prepare();
    if (process == nullptr) return kestrune::cli::Fail("InternalError", "cannot set up the process");
    return kestrune::cli::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The stack has been unwound by now, so memory held by the command's local objects has been
    // released before this message is built.
    return kestrune::cli::Fail("InternalError", "out of memory");
  }
}
