// kestrune: the command-line interface over the same core as the module.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace kestrune::cli {
namespace {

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
    "  help, --help, -h\n"
    "      Print this help.\n"
    "  --version\n"
    "      Print the version.\n"
    "\n"
    "On failure the command exits with status 1 and prints one line on\n"
    "standard error that starts with the error code name (for example\n"
    "ConfigError); usage errors exit with status 2.\n";

}  // namespace

int Fail(const char* code, const std::string& detail) {
  if (detail.empty()) {
    std::fprintf(stderr, "%s\n", code);
  } else {
    std::fprintf(stderr, "%s: %s\n", code, detail.c_str());
  }
  return 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kestrune: %s (see kestrune --help)\n", message.c_str());
  return 2;
}

}  // namespace kestrune::cli

int main(int argc, char** argv) {
  using namespace kestrune::cli;
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const Arguments args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("0.6.2");
    return 0;
  }
  if (command == "count") return RunCount(args);
  return UsageError("unknown command " + command);
}
