// kestrune count [--encoding o200k_base|cl100k_base] [--openai] [FILE]
#include <cstdio>

#include "base/error_codes.h"
#include "cli/commands.h"
#include "cli/input.h"
#include "fit/encoding_counter.h"
#include "fit/provider_counter.h"
#include "json/reader.h"

namespace kestrune::cli {
namespace {

// The flush result decides the exit status, because stdout is buffered and a write error such as a
// full disk may surface only there.
int PrintCount(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : Fail("InternalError");
}

// Takes `bytes` by value so that a large input is moved, not copied, into the payload. Format and
// scope keep their defaults here, unlike in CountOpenaiRequest.
int CountText(const std::string& encoding, std::string bytes) {
  auto counter = EncodingCounter::New(encoding);
  if (!counter.ok()) return Fail(counter.error());
  RenderedRequest rendered;
  rendered.payload = RenderedPayload::Text(std::move(bytes));
  auto counted = (*counter)->count(rendered);
  if (!counted.ok()) return Fail(counted.error());
  return PrintCount(std::to_string(counted->tokens.value_or(0)).c_str());
}

int CountOpenaiRequest(const std::string& bytes) {
  json::ReadOptions options;
  // A body that repeats a key is still counted, with the last value: {"n":1,"n":2} reads as n = 2.
  options.duplicate_keys = json::DuplicateKeys::kLastWins;
  auto body = json::Read(bytes, options);
  if (!body.ok()) return Fail("AccountingError", "the request body is not valid JSON");
  auto counter = ProviderCounter::openai(ProviderCounter::kModel);
  if (!counter.ok()) return Fail(counter.error());
  RenderedRequest rendered;
  rendered.format = FitFormat::kOpenaiChat;
  rendered.scope = AccountingScope::kProviderRequest;
  rendered.payload = RenderedPayload::Json(std::move(body).value());
  auto counted = (*counter)->count(rendered);
  if (!counted.ok()) return Fail(counted.error());
  return PrintCount(TokenCountToJson(*counted).c_str());
}

}  // namespace

int RunCount(const Arguments& args) {
  std::string encoding = "o200k_base";
  InputPath input;
  bool openai = false;
  bool encoding_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--encoding") {
      // Advancing i consumes the value, so the loop never takes it for a FILE. When the option
      // comes last, i reaches args.size() and this returns before args[i] is read.
      if (++i == args.size()) return UsageError("--encoding needs a value");
      encoding = args[i];
      // Kept apart from `encoding`, since an explicit o200k_base looks the same as the default.
      encoding_given = true;
    } else if (arg.rfind("--encoding=", 0) == 0) {
      // 11 is the length of "--encoding=", so "--encoding=cl100k_base" leaves "cl100k_base".
      encoding = arg.substr(11);
      encoding_given = true;
    } else if (arg == "--openai") {
      openai = true;
    } else if (IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (!input.Take(arg)) {
      return UsageError("count takes at most one FILE");
    }
  }
  // The chat counter's encoding follows from its model.
  if (openai && encoding_given) return UsageError("--openai takes no --encoding");
  auto bytes = input.Read();
  // Read has already printed the failure line, so only the status is left to return.
  if (!bytes) return 1;
  if (openai) return CountOpenaiRequest(*bytes);
  return CountText(encoding, std::move(*bytes));
}

}  // namespace kestrune::cli
