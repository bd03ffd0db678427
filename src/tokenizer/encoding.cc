#include "tokenizer/encoding.h"

#include <cstring>

#include "tokenizer/byte_pair_merge.h"
#include "tokenizer/piece_cache.h"
#include "tokenizer/pretokenizer.h"
#include "tokenizer/vocabulary.h"

namespace kestrune::tokenizer {
namespace {

struct SpecialMatch {
  size_t position;  // text.size() when there is none
  size_t length;
  uint32_t rank;
};

// The pre-tokeniser is a template argument so that the loop over pieces
// calls it directly.
template <size_t (*kNextPiece)(std::string_view text, size_t pos)>
class BytePairEncoding final : public Encoding {
 public:
  explicit BytePairEncoding(const Vocabulary& vocabulary) : vocabulary_(vocabulary) {}

  std::string_view name() const override { return vocabulary_.name; }

  size_t Count(std::string_view text) const override {
    size_t count = 0;
    MergeScratch scratch;
    std::unique_ptr<PieceCache> cache;
    if (text.size() >= PieceCache::kMinimumText) cache = std::make_unique<PieceCache>(text);
    scratch.cache = cache.get();
    const char* const text_end = text.data() + text.size();
    scratch.readable_end = text_end;
    scratch.well_formed = true;
    ForEachSegment(
        text,
        [&](std::string_view piece) {
          // A single byte is always one token.
          if (piece.size() == 1) {
            ++count;
            return;
          }
          // Two bytes are one token or two, read off the pair table, which
          // stays in cache where the vocabulary table does not.
          if (piece.size() == 2) {
            count += FindPairRank(vocabulary_, piece.data()) != kNoRank ? 1 : 2;
            return;
          }
          // Short pieces away from the end of the text hash from one load.
          const KeyHash key = piece.size() <= 8 && piece.data() + 8 <= text_end
                                  ? HashShortReadable(piece.data(), piece.size())
                                  : HashBytes(piece.data(), piece.size());
          count += CountPiece(piece, key, cache.get(), &scratch);
        },
        [&](uint32_t) { ++count; });
    return count;
  }

  std::vector<uint32_t> Encode(std::string_view text) const override {
    std::vector<uint32_t> ranks;
    MergeScratch scratch;
    scratch.readable_end = text.data() + text.size();
    scratch.well_formed = true;
    ForEachSegment(
        text,
        [&](std::string_view piece) {
          const uint32_t rank = FindRank(vocabulary_, piece.data(), piece.size());
          if (rank != kNoRank) {
            ranks.push_back(rank);
          } else {
            AppendMergedTokens(vocabulary_, piece, &scratch, &ranks);
          }
        },
        [&](uint32_t rank) { ranks.push_back(rank); });
    return ranks;
  }

 private:
  // The tokens of one piece of three or more bytes whose hash is `key`.
  size_t CountPiece(std::string_view piece, const KeyHash& key, PieceCache* cache,
                    MergeScratch* scratch) const {
    // Text that is mostly not whole tokens (CJK) goes on to the cache;
    // start loading its slot now.
    if (cache != nullptr && piece.size() > 8) cache->Prefetch(key.hash);
    // Most pieces are whole tokens: one lookup, no merge. The filter spares
    // the lookup of most that are not (runs of CJK, for one), which would
    // miss the cache. Short ASCII pieces skip it: nearly all are tokens,
    // so for them it was only extra work.
    const bool short_key = piece.size() <= 8;
    if (((short_key && (key.head & 0x8080808080808080u) == 0) ||
         MayBeLongToken(vocabulary_, key.hash)) &&
        (short_key ? FindShortRank(vocabulary_, piece.size(), key)
                   : FindRank(vocabulary_, piece.data(), piece.size(), key)) != kNoRank) {
      return 1;
    }
    const auto merge = [&] { return CountMergedTokens(vocabulary_, piece, scratch); };
    return cache != nullptr ? cache->FindOrMerge(piece, key.hash, merge) : merge();
  }

  // The leftmost special-token text in text[from, end). The texts all have the
  // form "<|...|>" and none is a prefix of another, so at most one matches at
  // any position.
  SpecialMatch FindSpecial(std::string_view text, size_t from) const {
    const char* begin = text.data();
    const size_t size = text.size();
    while (from + 1 < size) {
      const void* found = std::memchr(begin + from, '<', size - from - 1);
      if (found == nullptr) break;
      const size_t at = static_cast<const char*>(found) - begin;
      if (begin[at + 1] == '|') {
        for (uint32_t i = 0; i < vocabulary_.special_count; ++i) {
          const SpecialToken& special = vocabulary_.specials[i];
          const size_t length = std::strlen(special.text);
          if (text.substr(at, length) == std::string_view(special.text, length)) {
            return {at, length, special.rank};
          }
        }
      }
      from = at + 1;
    }
    return {size, 0, kNoRank};
  }

  // Calls on_piece for every pre-tokenised piece and on_special for every
  // special token, in text order. Pieces never span a special token: each
  // stretch between them is split on its own, as if it were the whole text.
  template <typename OnPiece, typename OnSpecial>
  void ForEachSegment(std::string_view text, OnPiece&& on_piece, OnSpecial&& on_special) const {
    size_t from = 0;
    while (from < text.size()) {
      const SpecialMatch special = FindSpecial(text, from);
      const std::string_view segment = text.substr(from, special.position - from);
      for (size_t pos = 0; pos < segment.size();) {
        const size_t length = kNextPiece(segment, pos);
        on_piece(segment.substr(pos, length));
        pos += length;
      }
      if (special.rank == kNoRank) break;
      on_special(special.rank);
      from = special.position + special.length;
    }
  }

  const Vocabulary& vocabulary_;
};

}  // namespace

Result<std::unique_ptr<const Encoding>, std::string> Encoding::Build(EncodingId id) {
  // The tables are constant data checked when they were generated; building
  // only binds them to the matching pre-tokeniser.
  switch (id) {
    case EncodingId::kO200kBase:
      return std::unique_ptr<const Encoding>(new BytePairEncoding<&NextPieceO200k>(kO200kBase));
    case EncodingId::kCl100kBase:
      return std::unique_ptr<const Encoding>(new BytePairEncoding<&NextPieceCl100k>(kCl100kBase));
  }
  return std::string("unknown encoding identifier");
}

}  // namespace kestrune::tokenizer
