// bundled_encoding, guide_count and the estimator over the built-in encodings.
#include "tokenizer/bundled_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace kestrune {
namespace {

// The name must match byte for byte: other case, a trailing space or a mere prefix is a config
// error, not a fallback to a default encoding.
TEST(BundledEncodingTest, AcceptsExactlyTheTwoNames) {
  for (const std::string_view name : {"o200k_base", "cl100k_base"}) {
    auto estimator = bundled_encoding(name);
    ASSERT_TRUE(estimator.ok()) << name;
    EXPECT_EQ(estimator.value()->name(), name);
    const EstimatorInfo info = estimator.value()->info();
    EXPECT_EQ(info.name, "tiktoken");
    EXPECT_EQ(info.encoding, name);
    EXPECT_TRUE(info.exact);
  }
  // The explicit length of 11 keeps the NUL after the ten characters of the name. A lookup that
  // stopped at the NUL would wrongly accept this entry.
  const std::string_view unsupported[] = {
      "", "O200K_BASE", "o200k_base ", "p50k_base", "cl100k", std::string_view("o200k_base\0", 11)};
  for (const std::string_view name : unsupported) {
    auto estimator = bundled_encoding(name);
    ASSERT_FALSE(estimator.ok()) << name;
    EXPECT_EQ(estimator.error(), FitError::Config("unsupported encoding"));
  }
}

// The vector has its full size before any thread starts, so each thread writes its own element
// without a lock.
TEST(BundledEncodingTest, SharesOneInstanceAcrossThreads) {
  std::vector<const TiktokenEstimator*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = bundled_encoding("cl100k_base").value().get(); });
  }
  // All threads must be joined before their results are read. The pointers are only compared,
  // never dereferenced.
  for (std::thread& thread : threads) thread.join();
  for (const TiktokenEstimator* estimator : seen) EXPECT_EQ(estimator, seen[0]);
}

TEST(BundledEncodingTest, GuideCountIsTheO200kCount) {
  const auto o200k = bundled_encoding("o200k_base").value();
  const auto cl100k = bundled_encoding("cl100k_base").value();
  const std::string text = "Guide counts size groups: 日本語 and ünïcödé <|endoftext|> too.";
  EXPECT_EQ(guide_count(text).value(), o200k->count_bytes(text));
  // Shows that the text tells the encodings apart; with equal counts the check above would pass
  // whichever one guide_count used.
  EXPECT_NE(guide_count(text).value(), cl100k->count_bytes(text));
  EXPECT_EQ(guide_count("").value(), 0u);
}

// Invalid UTF-8 is counted as its lossy decoding, never rejected.
TEST(BundledEncodingTest, CountBytesCountsTheLossyDecoding) {
  // In the last entry the bad byte sits inside the special token's spelling, so after decoding the
  // text no longer spells that token. The entry with a NUL needs its length of 10, or the string
  // would end after three bytes.
  const std::string raw[] = {
      "\xff",
      "abc\x80\x80 def",
      "\xe6\x97 truncated \xf0\x9f\x99",
      "\xed\xa0\x80 surrogate, \xc0\xaf overlong",
      std::string("nul\0inside", 10),
      "<|endoftext\xff|>",
  };
  for (const std::string_view name : {"o200k_base", "cl100k_base"}) {
    const auto estimator = bundled_encoding(name).value();
    for (const std::string& bytes : raw) {
      EXPECT_EQ(estimator->count_bytes(bytes), estimator->encoding().Count(LossyUtf8(bytes)))
          << name << " " << bytes;
    }
  }
}

}  // namespace
}  // namespace kestrune
