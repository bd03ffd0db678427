// Prints the pieces of files as the pre-tokenisers split them, for
// compare_with_tiktoken.mjs. Reads one path per line from standard input
// and writes "path<TAB>o200k lengths<TAB>cl100k lengths" per file (lengths
// in bytes, comma-separated); files that are empty or not UTF-8 are skipped.
//
//   g++ -std=c++20 -O2 -Isrc -o /tmp/split_files tools/unicode/split_files.cc
//       src/tokenizer/pretokenizer.cc src/tokenizer/unicode_tables.cc
//       src/base/utf8.cc -lsimdjson
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/utf8.h"
#include "tokenizer/pretokenizer.h"

int main() {
  using kestrune::tokenizer::NextPieceCl100k;
  using kestrune::tokenizer::NextPieceO200k;
  for (std::string path; std::getline(std::cin, path);) {
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (text.empty() || !kestrune::IsValidUtf8(text)) continue;
    std::string line = path;
    for (auto next : {NextPieceO200k, NextPieceCl100k}) {
      line += '\t';
      for (size_t pos = 0; pos < text.size();) {
        const size_t length = next(text, pos);
        if (pos != 0) line += ',';
        line += std::to_string(length);
        pos += length;
      }
    }
    std::cout << line << '\n';
  }
}
