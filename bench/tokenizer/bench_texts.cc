/*
 * Gathers text from system files and joins it into two benchmark inputs. MixedText fills three
 * buffers through Files, ReadFile and Fill and interleaves them in blocks; CjkText reads the
 * tutors whole and then adds the messages that Translations extracts from catalogues. A missing
 * path yields no text instead of an error, so the buffers are tested for emptiness afterwards and
 * given a repeated sentence if need be. Sizes and cuts are counted in bytes, and LossyUtf8 runs
 * last, over the finished text.
 */
#include "bench_texts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/utf8.h"

namespace kestrune::bench {
namespace {

constexpr size_t kPartSize = 700'000;
constexpr size_t kCjkSize = 2'000'000;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Regular files under `directory` whose names end with one of `suffixes`,
// sorted by path.
std::vector<std::filesystem::path> Files(const std::string& directory,
                                         std::initializer_list<std::string_view> suffixes) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error-code overloads a missing directory gives an empty list, and a failure during
  // the walk ends it but keeps the files found so far.
  for (std::filesystem::recursive_directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().string();
    for (const std::string_view suffix : suffixes) {
      if (name.ends_with(suffix)) {
        files.push_back(it->path());
        // Stops at the first hit, so a name that fits two suffixes is listed once.
        break;
      }
    }
  }
  // Byte-wise order of the whole path, as the Node comparison sorts.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.string() < b.string(); });
  return files;
}

// The translations (msgstr) of a gettext .mo file, one per line.
std::string Translations(const std::string& mo) {
  // Reads four bytes in the machine's own byte order; a position past the end reads as 0, which
  // the checks below rely on.
  auto word = [&](size_t at) -> uint32_t {
    uint32_t value = 0;
    if (at + 4 <= mo.size()) std::memcpy(&value, mo.data() + at, 4);
    return value;
  };
  std::string out;
  // Turns away files that are not catalogues, and also catalogues stored in the other byte order.
  if (word(0) != 0x950412deu) return out;
  const uint32_t count = word(8), table = word(16);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = word(table + 8 * i), offset = word(table + 8 * i + 4);
    // An entry beyond the end of the file reads as offset 0, so an overlong count stops here. The
    // 64-bit sum cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and pass.
    if (offset == 0 || uint64_t{offset} + length > mo.size()) break;
    out.append(mo, offset, length);
    out += '\n';
  }
  return out;
}

// Appends file contents until `text` holds `size` bytes, then cuts it back
// to the last line end.
void Fill(std::string* text, const std::vector<std::filesystem::path>& files, size_t size,
          std::string (*transform)(const std::string&) = nullptr) {
  for (const auto& file : files) {
    // Text already present counts towards `size`, so a second call only tops up what the first
    // left short.
    if (text->size() >= size) break;
    *text += transform ? transform(ReadFile(file)) : ReadFile(file);
  }
  if (text->size() > size) {
    const size_t cut = text->rfind('\n', size);
    text->resize(cut == std::string::npos ? size : cut + 1);
  }
}

// Appends whole copies until `size` is reached, so it may overshoot by less than one. `part` must
// not be empty.
std::string Repeat(const std::string& part, size_t size) {
  std::string out;
  while (out.size() < size) out += part;
  return out;
}

}  // namespace

std::string MixedText() {
  std::string prose, code, json;
  // The empty suffix accepts every file name.
  Fill(&prose, Files("/usr/share/common-licenses", {""}), kPartSize);
  Fill(&prose, Files("/usr/share/vim/vim90/doc", {".txt"}), kPartSize);
  Fill(&code, Files("/usr/include/c++", {".h", ".tcc"}), kPartSize);
  Fill(&json, Files("/usr/lib/google-cloud-sdk/lib/third_party/botocore/data", {".json"}),
       kPartSize);
  Fill(&json, Files("/usr/share/iso-codes/json", {".json"}), kPartSize);
  if (prose.empty()) prose = Repeat("The quick brown fox jumps over the lazy dog.\n", kPartSize);
  if (code.empty())
    code = Repeat("for (int i = 0; i < n; ++i) { total += values[i]; }\n", kPartSize);
  if (json.empty())
    json = Repeat("{\"id\": 12, \"name\": \"widget\", \"tags\": [\"a\", \"b\"]}\n", kPartSize);
  std::string text;
  const size_t block = 16384;
  for (size_t at = 0; at < prose.size() || at < code.size() || at < json.size(); at += block) {
    for (const std::string* part : {&prose, &code, &json}) {
      // The parts differ in length, and append throws if its start lies beyond the end. The last
      // block is simply shorter: 700,000 bytes make 42 full blocks and one of 11,872.
      if (at < part->size()) text.append(*part, at, block);
    }
  }
  return LossyUtf8(text);
}

std::string CjkText() {
  std::string text;
  for (const char* name : {"ja", "zh", "zh_cn", "zh_tw", "ko"}) {
    text += ReadFile(std::string("/usr/share/vim/vim90/tutor/tutor.") + name + ".utf-8");
  }
  for (const char* locale : {"ja", "zh_CN", "zh_TW", "ko"}) {
    // The target is relative to the current length, so each of the four locales may add about
    // 500,000 bytes however much came before.
    Fill(&text, Files(std::string("/usr/share/locale/") + locale + "/LC_MESSAGES", {".mo"}),
         text.size() + kCjkSize / 4, &Translations);
  }
  if (text.empty())
    text = Repeat("日本語の文章を書く。中文的句子很长。한국어 문장입니다.\n", kCjkSize);
  if (text.size() > kCjkSize) text.resize(text.rfind('\n', kCjkSize) + 1);
  // Some catalogues are not UTF-8; count what a decoder makes of them.
  return LossyUtf8(text);
}

}  // namespace kestrune::bench
