// Benchmark texts built from files on this machine, by the same rules as the
// Node comparison (bench/node/compare.js): mixed English prose, C++ source
// and JSON in 16 KiB blocks; and CJK prose (the vim tutors and the Japanese,
// Chinese and Korean message translations). Deterministic for a given
// machine; generated text stands in where the files are missing.
#ifndef KESTRUNE_BENCH_TOKENIZER_BENCH_TEXTS_H_
#define KESTRUNE_BENCH_TOKENIZER_BENCH_TEXTS_H_

#include <string>

namespace kestrune::bench {

// About 2 MB of English prose, C++ source and JSON, interleaved.
std::string MixedText();

// About 2 MB of Japanese, Chinese and Korean text.
std::string CjkText();

}  // namespace kestrune::bench

#endif  // KESTRUNE_BENCH_TOKENIZER_BENCH_TEXTS_H_
