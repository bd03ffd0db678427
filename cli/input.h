// A command's input: the single optional FILE argument, or standard input.
#ifndef KESTRUNE_CLI_INPUT_H_
#define KESTRUNE_CLI_INPUT_H_

#include <optional>
#include <string>

namespace kestrune::cli {

// True for "-x" and "--x" forms; "-" alone names standard input.
inline bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg != "-";
}

// `path` for a one-line message: control characters and backslashes as
// \xHH, everything else as it is.
std::string PrintablePath(const std::string& path);

class InputPath {
 public:
  // Takes `arg` as the FILE; false when a FILE was given already.
  bool Take(const std::string& arg);

  // The whole content of the FILE, or of standard input when there is none
  // or it is "-" (an empty FILE is a name that cannot be read). Prints the
  // failure line and returns nullopt when it cannot be read.
  std::optional<std::string> Read() const;

 private:
  std::string path_;
  bool given_ = false;
};

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_INPUT_H_
