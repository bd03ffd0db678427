// A command's input: the single optional FILE argument, or standard input.
#ifndef KESTRUNE_CLI_INPUT_H_
#define KESTRUNE_CLI_INPUT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::cli {

// The largest input a command reads. The byte-pair merge indexes a piece
// with 32 bits, and a text this large can be one piece (a run of one byte),
// so a larger input would be counted wrongly rather than slowly.
inline constexpr uint64_t kMaxInputBytes = (uint64_t{1} << 32) - 1;

// True for "-x" and "--x" forms; "-" alone names standard input.
inline bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg != "-";
}

// `text` (a path, an argument) for a one-line message: the bytes of control
// characters (C0, DEL, C1), of backslashes and of invalid UTF-8 as \xHH,
// everything else as it is.
std::string PrintableText(const std::string& text);

class InputPath {
 public:
  // Takes `arg` as the FILE; false when a FILE was given already.
  bool Take(const std::string& arg);

  // The whole content of the FILE, or of standard input when there is none
  // or it is "-" (an empty FILE is a name that cannot be read). Prints the
  // failure line and returns nullopt when it cannot be read or holds more
  // than kMaxInputBytes.
  std::optional<std::string> Read() const;

 private:
  std::string path_;
  bool given_ = false;
};

}  // namespace kestrune::cli

#endif  // KESTRUNE_CLI_INPUT_H_
