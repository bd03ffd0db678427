// kestrune compress --kind KIND [policy flags] [--report FILE] [FILE]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/commands.h"
#include "cli/input.h"
#include "cli/report_file.h"
#include "compress/pipeline.h"
#include "compress/report_json.h"
#include "json/writer.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune::cli {
namespace {

// Turns the arguments into a compression policy, compresses one input with it and writes the
// result to standard output, with an optional JSON report in a file. Arguments are parsed
// completely first, so a usage error returns 2 before any input is read. After that the steps run
// in a fixed order: build the policy, read the input, get the estimator, compress, write the
// output, write the report. The first step that fails ends the command with status 1.
constexpr std::array<std::string_view, 15> kValueOptions = {
    "--kind",   "--level",  "--profile", "--enable", "--disable",      "--preserve",    "--store",
    "--backend", "--holder", "--report", "--target", "--ttl",          "--budget-bytes", "--lossy-ratio",
    "--keep-ratio"};

// An option listed in the table still needs its own branch in RunCompress, or it ends as an
// unknown option. A branch that reads `*v` needs its option in the table, or `v` is null there.
// Keep the array size equal to the number of entries: a spare slot would be an empty view, which
// matches an empty argument.
bool TakesValue(std::string_view arg) {
  return std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end();
}

// The whole text must be consumed, so "0.5x" gives nullopt. Empty text needs its own test, since
// strtod then stops at the start, which is also the end. The range is not checked here: "1.5" is
// returned as 1.5.
std::optional<double> Ratio(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// True means that stdio accepted all bytes, which may still sit in its buffer; the caller has to
// flush to learn whether they were written.
bool WriteAll(std::FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

int RunCompress(const Arguments& args) {
  CompressionPolicyBuilder builder;
  std::optional<ContentKind> kind;
  std::string report_path;
  InputPath input;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances `i` past the value, so that the loop does not take it for FILE. The next argument
    // is taken whatever it looks like: `--report --toon` names a report file "--toon". Null when
    // the option is the last argument.
    auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) return nullptr;
      return &args[++i];
    };
    const std::string* v = nullptr;
    if (arg == "--toon") { builder.explicit_toon(true); continue; }
    if (arg == "--lossy") { builder.lossy(true); continue; }
    if (arg == "--keep-original") { builder.retain_original(true); continue; }
    if (arg == "--no-protect-last-user") { builder.protect_last_user_message(false); continue; }
    if (arg == "--opt-in") { builder.opt_in_transforms(true); continue; }
    // value() runs only for options in the table, so other arguments do not consume their
    // neighbour. Past this line `v` is set for each of those options.
    if (TakesValue(arg) && (v = value()) == nullptr) return UsageError(arg + " needs a value");
    if (arg == "--kind") {
      kind = Parse<ContentKind>(*v);
      if (!kind) return UsageError("unknown kind " + *v);
    } else if (arg == "--level") {
      auto level = Parse<CompressionLevel>(*v);
      if (!level) return UsageError("unknown level " + *v);
      builder.level(*level);
    } else if (arg == "--profile") {
      auto profile = Parse<TaskProfile>(*v);
      if (!profile) return UsageError("unknown profile " + *v);
      builder.task_profile(*profile);
    } else if (arg == "--enable") {
      builder.enable(*v);
    } else if (arg == "--disable") {
      builder.disable(*v);
    } else if (arg == "--preserve") {
      builder.preserve_path(*v);
    } else if (arg == "--store") {
      builder.retrieval_root(*v);
    } else if (arg == "--backend") {
      // A memory store ends with the command, and with it every item it
      // was given to keep.
      if (*v == "memory") return UsageError("the memory backend ends with the command; use --store DIR");
      builder.retrieval_backend(*v);
    } else if (arg == "--holder") {
      builder.retrieval_holder(*v);
    } else if (arg == "--report") {
      report_path = *v;
    } else if (arg == "--target" || arg == "--ttl" || arg == "--budget-bytes") {
      // The three integer options share this parse, and the tests below pick the setter.
      // 18446744073709551616, one above the 64-bit maximum, is refused.
      auto number = ParseUnsigned(*v);
      if (!number) return UsageError(arg + " needs a non-negative 64-bit integer");
      if (arg == "--target") builder.target_tokens(*number);
      if (arg == "--ttl") builder.retrieval_ttl_seconds(*number);
      if (arg == "--budget-bytes") builder.retrieval_budget_bytes(*number);
    } else if (arg == "--lossy-ratio" || arg == "--keep-ratio") {
      auto ratio = Ratio(*v);
      if (!ratio) return UsageError(arg + " needs a number");
      if (arg == "--lossy-ratio") builder.lossy_ratio(*ratio);
      if (arg == "--keep-ratio") builder.pruning(PruningPolicy{*ratio});
    } else if (IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (!input.Take(arg)) {
      return UsageError("compress takes at most one FILE");
    }
  }
  // Checked after the loop because --kind may stand anywhere among the arguments; when it is
  // repeated, the last one counts.
  if (!kind) return UsageError("compress needs --kind");

  // Built before the input is read, so a rejected policy consumes nothing from it.
  auto policy = builder.build();
  if (!policy.ok()) return Fail("ConfigError", policy.error().message);
  auto bytes = input.Read();
  if (!bytes) return 1;
  auto estimator = bundled_encoding("o200k_base");
  if (!estimator.ok()) return Fail(estimator.error());

  // The input bytes are moved into the call; `bytes` must not be used after it.
  auto out = compress_with_estimator({std::move(*bytes), *kind}, *policy, **estimator);
  if (!out.ok()) return Fail(KestruneErrorCode(out.error()), out.error().message);
  // The flush is part of the check: a full disk may only show when the buffer is written out,
  // after fwrite has reported success.
  if (!WriteAll(stdout, out->output) || std::fflush(stdout) != 0) return Fail("InternalError");
  // After the output, so that a report never describes output that was lost.
  if (!report_path.empty() &&
      !WriteReportFile(report_path, json::ToCompact(ReportToJson(out->report)) + "\n")) {
    // The compressed output is already complete on standard output here, so status 1 does not mean
    // that it is missing.
    return Fail("InternalError", "cannot write " + PrintableText(report_path));
  }
  return 0;
}

}  // namespace kestrune::cli
