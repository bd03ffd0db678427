// The compression pipeline and the codec (the kestrune command's compress
// and decode), with allocations made to fail in turn: each run must return
// or throw std::bad_alloc, never end the process, and, under the
// sanitizers, leave nothing leaked or broken behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "compress/codec.h"
#include "compress/pipeline.h"
#include "support/failing_allocator.h"
#include "tokenizer/bundled_encoding.h"

namespace kestrune {
namespace {

using test_support::FailEachAllocationInTurn;

std::string Records(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"user )" + std::to_string(i % 3) +
           R"(","team":"platform","active":true,"tags":["a","b"]})";
  }
  return out + "]";
}

TEST(OutOfMemoryTest, CompressionAndDecodingFailCleanly) {
  // Built before any allocation fails: the encodings are built once per
  // process and kept.
  const auto estimator = bundled_encoding("o200k_base");
  ASSERT_TRUE(estimator.ok());
  std::string log;
  for (int i = 0; i < 30; ++i) {
    log += "2026-12-23T10:00:" + std::to_string(10 + i) + "Z INFO worker " + std::to_string(i % 4) +
           " finished job " + std::to_string(1000 + i) + " in 12ms\n";
  }
  const std::string diff =
      "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n";
  const std::string chat =
      R"({"model":"gpt-4o","messages":[{"role":"user","content":"token sk-aaaaaaaaaaaaaaaaaaaaaaaa here"}]})";

  CompressionPolicyBuilder toon;
  toon.explicit_toon(true);
  CompressionPolicyBuilder lossy;
  lossy.lossy(true).in_memory_retrieval(true).target_tokens(40);
  // The lossy run with a store on disk writes what it prunes to files.
  const std::filesystem::path store =
      std::filesystem::temp_directory_path() / ("kestrune-oom-" + std::to_string(::getpid()));
  CompressionPolicyBuilder stored;
  stored.lossy(true).retrieval_root(store.string()).target_tokens(40);
  CompressionPolicyBuilder opt_in;
  opt_in.opt_in_transforms(true).level(CompressionLevel::kAggressive);
  const struct {
    std::string content;
    ContentKind kind;
    CompressionPolicyBuilder* policy;
  } runs[] = {
      {Records(12), ContentKind::kJson, nullptr},
      {Records(12), ContentKind::kJson, &toon},
      {Records(40), ContentKind::kJson, &lossy},
      {Records(40), ContentKind::kJson, &stored},
      {log, ContentKind::kCommandOutput, &opt_in},
      {diff, ContentKind::kGitDiff, &opt_in},
      {chat, ContentKind::kOpenaiJson, nullptr},
  };
  for (const auto& run : runs) {
    auto policy = run.policy != nullptr ? run.policy->build() : CompressionPolicyBuilder().build();
    ASSERT_TRUE(policy.ok());
    auto compressed = compress_with_estimator({run.content, run.kind}, *policy, **estimator);
    ASSERT_TRUE(compressed.ok()) << run.content;
    EXPECT_GT(FailEachAllocationInTurn([&] {
                (void)compress_with_estimator({run.content, run.kind}, *policy, **estimator);
              }),
              0);
    EXPECT_GT(FailEachAllocationInTurn([&] { (void)codec::decode(compressed->output, codec::DecodeFormat::kAuto); }),
              0);
  }
  std::filesystem::remove_all(store);
}

}  // namespace
}  // namespace kestrune
