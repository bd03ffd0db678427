// kestrune decode [--from auto|json|toon|text] [FILE]
#include <cstdio>

#include "cli/commands.h"
#include "cli/input.h"
#include "compress/codec.h"

namespace kestrune::cli {

int RunDecode(const Arguments& args) {
  // Holds unless --from names another format; when --from is repeated, the last one wins.
  codec::DecodeFormat format = codec::DecodeFormat::kAuto;
  InputPath input;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--from") {
      if (++i == args.size()) return UsageError("--from needs a value");
      const std::string& name = args[i];
      if (name == "auto") format = codec::DecodeFormat::kAuto;
      else if (name == "json") format = codec::DecodeFormat::kJson;
      else if (name == "toon") format = codec::DecodeFormat::kToon;
      else if (name == "text") format = codec::DecodeFormat::kText;
      else return UsageError("unknown format " + name);
    } else if (IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (!input.Take(arg)) {
      return UsageError("decode takes at most one FILE");
    }
  }
  // Read only after every argument has passed, so a usage error consumes nothing from standard
  // input.
  auto bytes = input.Read();
  if (!bytes) return 1;
  auto decoded = codec::decode(*bytes, format);
  if (!decoded.ok()) return Fail(KestruneErrorCode(decoded.error()), decoded.error().message);
  // Written by length with no newline added, so NUL bytes survive and the output is exactly the
  // decoded bytes. The flush is part of the check because buffered bytes can still fail to reach
  // their destination after fwrite has accepted them all.
  if (std::fwrite(decoded->data(), 1, decoded->size(), stdout) != decoded->size() ||
      std::fflush(stdout) != 0) {
    return Fail("InternalError");
  }
  return 0;
}

}  // namespace kestrune::cli
