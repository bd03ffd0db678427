/*
 * Builds the shared benchmark texts and the parsed value. JsonFiles lists candidate files, Build
 * drops those that Read rejects and repeats the rest inside one array up to the target size, and
 * BenchmarkValue parses that text. Each result is made on the first call and kept in a
 * function-local static, so callers fetch it before their timed loops.
 */
#include "corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "json/reader.h"

namespace kestrune::json {
namespace {

constexpr size_t kTargetBytes = 2 * 1024 * 1024;
// Larger files (token tables and the like) would dominate the mix.
constexpr uintmax_t kLargestFile = 256 * 1024;

const char* const kRoots[] = {
    "/usr/lib/node_modules",
    "/usr/share/iso-codes/json",
    "/usr/share/nodejs",
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::filesystem::path> JsonFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* root : kRoots) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
      // Kept apart from `error`, so a file that cannot be examined is passed over without ending
      // the walk of its root.
      std::error_code size_error;
      if (it->is_regular_file(size_error) && it->path().extension() == ".json" &&
          it->file_size(size_error) <= kLargestFile && !size_error) {
        files.push_back(it->path());
      }
    }
  }
  // Directory order is unspecified; sorting gives the same document for the same files.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Build() {
  std::vector<std::string> parts;
  size_t total = 0;
  for (const auto& path : JsonFiles()) {
    std::string text = ReadFile(path);
    if (!Read(text).ok()) continue;  // some package files repeat keys
    total += text.size() + 1;
    parts.push_back(std::move(text));
  }
  // Under 512 KiB of usable text, the sample replaces whatever was found.
  if (total < kTargetBytes / 4) {
    parts = {ReadFile(KESTRUNE_TEST_DATA "/json/sample.json")};
  }
  std::string document = "[";
  while (document.size() < kTargetBytes) {
    for (const std::string& part : parts) {
      // Parts go in whole, so the document can pass the target by part of its last file.
      if (document.size() >= kTargetBytes) break;
      if (document.size() > 1) document += ",\n";
      document += part;
    }
  }
  document += "]";
  return document;
}

}  // namespace

const std::string& BenchmarkDocument() {
  static const std::string* const document = new std::string(Build());
  return *document;
}

const Value& BenchmarkValue() {
  static const Value* const value = new Value(Read(BenchmarkDocument()).value());
  return *value;
}

const std::string& SmallDocument() {
  static const std::string* const text =
      new std::string(ReadFile(KESTRUNE_TEST_DATA "/json/sample.json"));
  return *text;
}

}  // namespace kestrune::json
