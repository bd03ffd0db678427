// kestrune compress --kind KIND [policy flags] [--report FILE] [FILE]
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/commands.h"
#include "cli/input.h"
#include "compress/pipeline.h"
#include "compress/report_json.h"
#include "json/writer.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune::cli {
namespace {

// The enumeration value whose Name() is `name`, searching values 0..count-1.
template <typename E>
std::optional<E> ByName(std::string_view name, int count) {
  for (int i = 0; i < count; ++i) {
    if (Name(static_cast<E>(i)) == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

std::optional<uint64_t> Unsigned(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> Ratio(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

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
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      if ((v = value()) == nullptr) return UsageError(arg + " needs a value");
    }
    if (arg == "--kind") {
      kind = ByName<ContentKind>(*v, 7);
      if (!kind) return UsageError("unknown kind " + *v);
    } else if (arg == "--level") {
      auto level = ByName<CompressionLevel>(*v, 3);
      if (!level) return UsageError("unknown level " + *v);
      builder.level(*level);
    } else if (arg == "--profile") {
      auto profile = ByName<TaskProfile>(*v, 9);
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
      auto number = Unsigned(*v);
      if (!number) return UsageError(arg + " needs a non-negative integer");
      if (arg == "--target") builder.target_tokens(*number);
      if (arg == "--ttl") builder.retrieval_ttl_seconds(*number);
      if (arg == "--budget-bytes") builder.retrieval_budget_bytes(*number);
    } else if (arg == "--lossy-ratio" || arg == "--keep-ratio") {
      auto ratio = Ratio(*v);
      if (!ratio) return UsageError(arg + " needs a number");
      if (arg == "--lossy-ratio") builder.lossy_ratio(*ratio);
      if (arg == "--keep-ratio") builder.pruning(PruningPolicy{*ratio});
    } else if (v != nullptr || IsOption(arg)) {
      return UsageError("unknown option " + arg);
    } else if (!input.Take(arg)) {
      return UsageError("compress takes at most one FILE");
    }
  }
  if (!kind) return UsageError("compress needs --kind");

  auto policy = builder.build();
  if (!policy.ok()) return Fail("ConfigError", policy.error().message);
  auto bytes = input.Read();
  if (!bytes) return 1;
  auto estimator = bundled_encoding("o200k_base");
  if (!estimator.ok()) return Fail(estimator.error());

  auto out = compress_with_estimator({std::move(*bytes), *kind}, *policy, **estimator);
  if (!out.ok()) return Fail(KestruneErrorCode(out.error()), out.error().message);
  if (!report_path.empty()) {
    std::FILE* file = std::fopen(report_path.c_str(), "wb");
    const std::string text = json::ToCompact(ReportToJson(out->report)) + "\n";
    const bool written = file != nullptr && WriteAll(file, text);
    if ((file != nullptr && std::fclose(file) != 0) || !written) {
      return Fail("InternalError", "cannot write " + PrintablePath(report_path));
    }
  }
  if (!WriteAll(stdout, out->output) || std::fflush(stdout) != 0) return Fail("InternalError");
  return 0;
}

}  // namespace kestrune::cli
