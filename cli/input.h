// Reading a command's input: a named file, or standard input.
#ifndef KESTRUNE_CLI_INPUT_H_
#define KESTRUNE_CLI_INPUT_H_

#include <optional>
#include <string>

namespace kestrune::cli {

// The whole content of `path`, or of standard input when path is empty or
// "-"; nullopt when it cannot be read.
std::optional<std::string> ReadInput(const std::string& path);

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_INPUT_H_
