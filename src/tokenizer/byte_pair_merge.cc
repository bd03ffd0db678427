#include "tokenizer/byte_pair_merge.h"

#include <algorithm>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace kestrune::tokenizer {
namespace {

// The rank of piece[begin, end), skipping the lookup for spans longer than
// any token.
inline uint32_t SpanRank(const Vocabulary& vocabulary, const char* piece, uint32_t begin,
                         uint32_t end, const char* readable_end) {
  // Every span asked about joins two parts, so it has at least three bytes
  // once the first merge is done; the two-byte ones come from the pair table.
  const uint32_t size = end - begin;
  if (size > vocabulary.longest_token) return kNoRank;
  if (size == 2) return FindPairRank(vocabulary, piece + begin);
  return FindLongRank(vocabulary, piece + begin, size, piece + begin + 8 <= readable_end);
}

// Whole characters. Merging from bytes, a three-byte character C is merged
// inside itself and then perhaps joined to what is beside it. C may instead
// start as one part, with the same outcome and two merges fewer, when:
//  1. merged on its own, C becomes one token;
//  2. every token that holds C and other bytes ranks above every merge
//     inside C (1 and 2 are CharStart 3);
//  3. here in the piece, no token holds a part of C with the bytes beside
//     it (the cut tables).
// By 3, while C is unfinished its bytes join only each other, in the order
// they would alone, and never touch the rest of the piece. By 2, any join
// that takes in the finished C ranks above every merge still pending inside
// C, so having C whole from the start cannot bring such a join forward;
// every other join sees the same parts and ranks either way. The two merges
// thus make the same joins in the same order.
// A C that merges on its own into two tokens (CharStart 1 or 2) may start
// as those two under 3 alone: it never becomes whole, so by 3 its bytes
// never join anything else, and every other join is the same either way.
// The tables describe tokens as they occur in well-formed text, so all this
// needs well-formed UTF-8.

// True when some rest of cut key `key` stands in bytes[0, size) right
// before `at` (when `before`) or right from `at`.
bool CutAt(const Vocabulary& vocabulary, uint32_t key, const unsigned char* bytes, uint32_t size,
           uint32_t at, bool before) {
  for (uint32_t i = vocabulary.cut_index[key]; i < vocabulary.cut_index[key + 1]; ++i) {
    const uint32_t offset = vocabulary.cut_offsets[i];
    const uint32_t length = vocabulary.cut_offsets[i + 1] - offset;
    if (before ? length > at : length > size - at) continue;
    const unsigned char* beside = before ? bytes + at - length : bytes + at;
    // Rests are a few bytes long: a plain loop beats a call to memcmp.
    const char* rest = vocabulary.cut_bytes + offset;
    uint32_t same = 0;
    while (same < length && beside[same] == static_cast<unsigned char>(rest[same])) ++same;
    if (same == length) return true;
  }
  return false;
}

// True when byte `byte` is in the 256-bit set `filter` of cut_filters. Set 0,
// the empty set, is stored as zeros like any other, so it needs no test of
// its own: one fewer branch for every character of CJK text.
inline bool InCutFilter(const Vocabulary& vocabulary, uint32_t filter, unsigned char byte) {
  return vocabulary.cut_filters[4 * filter + (byte >> 6)] >> (byte & 63) & 1;
}

// True when a rest of cut key `key` stands beside the character there: the
// key's own set of bytes first, then the search.
inline bool CutByKey(const Vocabulary& vocabulary, uint32_t key, const unsigned char* bytes,
                     uint32_t size, uint32_t at, bool before) {
  return InCutFilter(vocabulary, vocabulary.cut_filter_index[key],
                     before ? bytes[at - 1] : bytes[at]) &&
         CutAt(vocabulary, key, bytes, size, at, before);
}

// Whether a token cuts into the three-byte character at bytes[at, at + 3)
// from before it or from after it (REQUIRES: a byte of the piece stands on
// that side). Out of line: a side's union of sets turns most places away
// before this.
[[gnu::noinline]] bool CutBefore(const Vocabulary& vocabulary, const unsigned char* bytes,
                                 uint32_t size, uint32_t at) {
  return CutByKey(vocabulary, CutKeyLead(bytes[at]), bytes, size, at, true) ||
         CutByKey(vocabulary, CutKeyLeadSecond(bytes[at], bytes[at + 1]), bytes, size, at, true);
}

[[gnu::noinline]] bool CutAfter(const Vocabulary& vocabulary, const unsigned char* bytes,
                                uint32_t size, uint32_t at) {
  return CutByKey(vocabulary, CutKeyLast(bytes[at + 2]), bytes, size, at + 3, false) ||
         CutByKey(vocabulary, CutKeyLastTwo(bytes[at + 1], bytes[at + 2]), bytes, size, at + 3,
                  false);
}

// The CharStart of the three-byte character `code` at bytes[at, at + 3)
// where it stands: 0 when some token would cut into it here. Inlined into
// the split of each piece, where it runs for every character of CJK text.
// Most characters have no rest of any key right beside them: the union of
// a side's two keys' sets settles that side from one bit.
[[gnu::always_inline]] inline uint32_t StartAt(const Vocabulary& vocabulary,
                                               const unsigned char* bytes, uint32_t size,
                                               uint32_t at, uint32_t code) {
  const uint32_t start = CharStart(vocabulary, code);
  if (start == 0) return 0;
  const unsigned char lead = bytes[at], second = bytes[at + 1], last = bytes[at + 2];
  if (at > 0 &&
      InCutFilter(vocabulary, vocabulary.cut_side_index[CutSideBefore(lead, second)],
                  bytes[at - 1]) &&
      CutBefore(vocabulary, bytes, size, at)) {
    return 0;
  }
  if (at + 3 < size &&
      InCutFilter(vocabulary, vocabulary.cut_side_index[CutSideAfter(second, last)],
                  bytes[at + 3]) &&
      CutAfter(vocabulary, bytes, size, at)) {
    return 0;
  }
  return start;
}

// Sets up the starting parts of a merge: single bytes, or, where `starts`
// is given, characters whole or in two as it says. starts[i] is StartAt's
// answer at each three-byte character, found while splitting the piece that
// this one is a stretch of (ForEachSegment); only well-formed text has one.
// next[i] is the end of the part starting at i, previous[i] the start of
// the part before it, and rank[i] the rank of the part joined with the next
// one (kNoRank for the last part and for bytes inside a part). Two whole
// characters side by side are ranked from the character-pair table, which
// stays in cache where the vocabulary table does not. Returns the number of
// parts.
uint32_t StartParts(const Vocabulary& vocabulary, std::string_view piece, const uint8_t* starts,
                    const char* readable_end, uint32_t* next, uint32_t* previous,
                    uint32_t* rank) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const uint32_t size = static_cast<uint32_t>(piece.size());
  uint32_t parts = 0;
  uint32_t last = 0;
  uint32_t last_code = 0;  // the code point of the part at `last` when it is a whole character
  // Appends the part [at, at + length); `code` is its code point when it is
  // a whole character, else 0. Inlined: it runs for every part, and as a
  // call it cost a few percent of counting CJK text.
  auto add = [&](uint32_t at, uint32_t length, uint32_t code) __attribute__((always_inline)) {
    next[at] = at + length;
    previous[at] = last;  // the first part's is never read
    if (parts > 0) {
      rank[last] = last_code != 0 && code != 0
                       ? CharPairRank(vocabulary, last_code, code)
                       : SpanRank(vocabulary, piece.data(), last, at + length, readable_end);
    }
    last = at;
    last_code = code;
    ++parts;
  };
  for (uint32_t i = 0; i < size;) {
    if (starts != nullptr && (bytes[i] & 0xf0) == 0xe0 && size - i >= 3) {
      switch (starts[i]) {
        case 3:
          rank[i + 1] = rank[i + 2] = kNoRank;
          add(i, 3, ThreeByteCodePoint(bytes + i));
          i += 3;
          continue;
        case 2:  // two bytes, then the last
          rank[i + 1] = kNoRank;
          add(i, 2, 0);
          add(i + 2, 1, 0);
          i += 3;
          continue;
        case 1:  // the first byte, then two
          rank[i + 2] = kNoRank;
          add(i, 1, 0);
          add(i + 1, 2, 0);
          i += 3;
          continue;
      }
    }
    add(i, 1, 0);
    ++i;
  }
  rank[last] = kNoRank;
  return parts;
}

// Rank arrays of the quadratic path are padded with kNoRank to whole pairs of
// vectors.
constexpr size_t kPaddedRanks = (kLinearMergeLimit + 8) / 8 * 8;

// The first position of the smallest of rank[0, count) (count >= 1; entries
// up to the next multiple of eight are readable and hold kNoRank), and that
// rank. The scan runs once per merge and the merge waits for it, so it takes
// four ranks at a time into two running minimums that do not wait for each
// other.
inline size_t FirstMinimum(const uint32_t* rank, size_t count, uint32_t* best) {
#if defined(__SSE2__)
  // SSE2 compares signed lanes only; flipping the top bit orders the ranks
  // as unsigned.
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  auto load = [&](size_t at) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rank + at)), bias);
  };
  auto lower = [](__m128i a, __m128i b) {
    const __m128i less = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
  };
  __m128i even = _mm_set1_epi32(0x7fffffff);
  __m128i odd = even;
  for (size_t i = 0; i < count; i += 8) {
    even = lower(load(i), even);
    odd = lower(load(i + 4), odd);
  }
  __m128i lowest = lower(even, odd);
  lowest = lower(_mm_shuffle_epi32(lowest, 0x4e), lowest);
  lowest = lower(_mm_shuffle_epi32(lowest, 0xb1), lowest);
  *best = static_cast<uint32_t>(_mm_cvtsi128_si32(lowest)) ^ 0x80000000u;
  for (size_t i = 0;; i += 4) {
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(load(i), lowest)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#else
  size_t at = 0;
  *best = kNoRank;
  for (size_t i = 0; i < count; ++i) {
    if (rank[i] < *best) {
      *best = rank[i];
      at = i;
    }
  }
  return at;
#endif
}

// Quadratic merge over stack arrays. Nodes are byte positions: next[i] is
// where the part starting at i ends, and rank[i] is the rank of that part
// joined with the next one (kNoRank when there is none, or when i is no
// longer the start of a part). Every merge rescans all positions for the
// lowest rank, which at these sizes costs less than moving the arrays.
// Returns the number of parts; their starts follow next[] from 0.
size_t MergeShort(const Vocabulary& vocabulary, std::string_view piece, const uint8_t* starts,
                  uint32_t (&next)[kLinearMergeLimit + 1], const MergeScratch& scratch) {
  const char* bytes = piece.data();
  const uint32_t size = static_cast<uint32_t>(piece.size());
  const char* readable_end = scratch.readable_end;
  uint32_t rank[kPaddedRanks];
  uint32_t previous[kLinearMergeLimit + 1];
  size_t parts =
      StartParts(vocabulary, piece, starts, readable_end, next, previous, rank);
  std::fill(rank + size, rank + kPaddedRanks, kNoRank);

  while (parts > 1) {
    uint32_t best;
    const uint32_t node = static_cast<uint32_t>(FirstMinimum(rank, size, &best));
    if (best == kNoRank) break;
    // The part at `node` absorbs its successor; refresh the two pairs that
    // touch the joined part.
    const uint32_t removed = next[node];
    next[node] = next[removed];
    rank[removed] = kNoRank;
    --parts;
    if (next[node] < size) {
      previous[next[node]] = node;
      rank[node] = SpanRank(vocabulary, bytes, node, next[next[node]], readable_end);
    } else {
      rank[node] = kNoRank;
    }
    if (node > 0) {
      rank[previous[node]] = SpanRank(vocabulary, bytes, previous[node], next[node], readable_end);
    }
  }
  return parts;
}

// Heap-driven merge for long pieces. Nodes are byte positions; next[i] is the
// start of the part after the one starting at i (size at the end); rank[i] is
// the rank of that part joined with its successor, kNoRank when there is none
// or the node is gone. Heap entries are (rank << 32 | position); an entry is
// current only while rank[position] still equals its rank, so stale entries
// are dropped when popped. Ties pop the lowest position: the leftmost pair.
// Returns the number of parts; their starts follow next[] from 0.
size_t MergeLong(const Vocabulary& vocabulary, std::string_view piece, const uint8_t* starts,
                 MergeScratch* scratch) {
  const char* bytes = piece.data();
  const uint32_t size = static_cast<uint32_t>(piece.size());
  std::vector<uint32_t>& next = scratch->next;
  std::vector<uint32_t>& previous = scratch->previous;
  std::vector<uint32_t>& rank = scratch->rank;
  std::vector<uint64_t>& heap = scratch->heap;
  next.resize(size);
  previous.resize(size);
  rank.resize(size);
  heap.clear();
  size_t parts = StartParts(vocabulary, piece, starts, scratch->readable_end, next.data(),
                            previous.data(), rank.data());
  for (uint32_t i = 0; i < size; i = next[i]) {
    if (rank[i] != kNoRank) heap.push_back(uint64_t{rank[i]} << 32 | i);
  }
  const auto later = std::greater<uint64_t>();
  std::make_heap(heap.begin(), heap.end(), later);

  auto refresh = [&](uint32_t node) {
    const uint32_t second = next[node];
    rank[node] = second < size
                     ? SpanRank(vocabulary, bytes, node, next[second], scratch->readable_end)
                     : kNoRank;
    if (rank[node] != kNoRank) {
      heap.push_back(uint64_t{rank[node]} << 32 | node);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const uint64_t entry = heap.back();
    heap.pop_back();
    const uint32_t node = static_cast<uint32_t>(entry);
    if (rank[node] != static_cast<uint32_t>(entry >> 32)) continue;
    const uint32_t removed = next[node];
    next[node] = next[removed];
    if (next[node] < size) previous[next[node]] = node;
    rank[removed] = kNoRank;
    --parts;
    refresh(node);
    if (node > 0) refresh(previous[node]);
  }
  return parts;
}

size_t CountMerge(const Vocabulary& vocabulary, std::string_view piece, const uint8_t* starts,
                  MergeScratch* scratch) {
  if (piece.size() <= kLinearMergeLimit) {
    uint32_t next[kLinearMergeLimit + 1];
    return MergeShort(vocabulary, piece, starts, next, *scratch);
  }
  return MergeLong(vocabulary, piece, starts, scratch);
}

void AppendMerge(const Vocabulary& vocabulary, std::string_view piece, const uint8_t* starts,
                 MergeScratch* scratch, std::vector<uint32_t>* out) {
  const char* bytes = piece.data();
  const uint32_t size = static_cast<uint32_t>(piece.size());
  if (piece.size() <= kLinearMergeLimit) {
    uint32_t next[kLinearMergeLimit + 1];
    MergeShort(vocabulary, piece, starts, next, *scratch);
    for (uint32_t node = 0; node < size; node = next[node]) {
      out->push_back(FindRank(vocabulary, bytes + node, next[node] - node));
    }
    return;
  }
  MergeLong(vocabulary, piece, starts, scratch);
  for (uint32_t node = 0; node < size; node = scratch->next[node]) {
    out->push_back(FindRank(vocabulary, bytes + node, scratch->next[node] - node));
  }
}

// A stretch of a piece that merges apart from the rest of it: one character
// that starts whole (one token), two such characters (one token when
// pair_rank is a rank, else two), one character that starts in two (those
// two tokens), or anything else (a merge of its own).
struct Segment {
  enum Kind { kOneCharacter, kTwoCharacters, kSplitCharacter, kMerge };
  uint32_t begin;
  uint32_t end;
  Kind kind;
  uint32_t pair_rank;
};

// Splits a well-formed piece between every two characters that start whole
// there (StartAt 3) and stand side by side in no token. No token can hold
// bytes from both sides of such a place: by the cut tables, a token that
// crosses it holds both characters whole, and so the pair. No merge ever
// joins across it, and the merge of the piece is the merges of its
// segments side by side, each run as a piece of its own.
// A character that starts in two there (StartAt 1 or 2) is a segment of
// its own: its two parts never join each other (merged alone it is those
// two tokens) nor, by the cut tables, the bytes beside them, so nothing
// joins across the character either. In cl100k_base CJK text about one
// three-byte character in six is such a character.
// StartAt's answers are kept in *start_buffer, by byte position, for the
// segments' merges to reuse: a segment has no byte beside a character that
// the piece lacks, so where the piece finds no cut the segment finds none
// either, and an answer of 0 (start as bytes) is always safe.
template <typename OnSegment>
void ForEachSegment(const Vocabulary& vocabulary, std::string_view piece,
                    std::vector<uint8_t>* start_buffer, OnSegment&& on_segment) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const uint32_t size = static_cast<uint32_t>(piece.size());
  if (start_buffer->size() < size) start_buffer->resize(size);
  uint8_t* const starts = start_buffer->data();
  Segment segment = {0, 0, Segment::kMerge, kNoRank};
  uint32_t whole = 0;  // whole-starting characters in the segment
  bool only_whole = true;
  uint32_t previous = 0;  // the whole-starting character that ends at i, or 0
  auto finish = [&](uint32_t end) {
    if (end == segment.begin) return;  // nothing since the start or the last split character
    segment.end = end;
    segment.kind = !only_whole ? Segment::kMerge
                   : whole == 1 ? Segment::kOneCharacter
                   : whole == 2 ? Segment::kTwoCharacters
                                : Segment::kMerge;
    on_segment(segment);
  };
  auto begin_segment = [&](uint32_t at) {
    segment = {at, 0, Segment::kMerge, kNoRank};
    whole = 0;
    only_whole = true;
  };
  for (uint32_t i = 0; i < size;) {
    // Continuation bytes never look like leads, so other characters can be
    // stepped over a byte at a time.
    uint32_t start = 0;
    uint32_t code = 0;
    if ((bytes[i] & 0xf0) == 0xe0 && size - i >= 3) {
      code = ThreeByteCodePoint(bytes + i);
      start = StartAt(vocabulary, bytes, size, i, code);
      starts[i] = static_cast<uint8_t>(start);
    }
    if (start == 1 || start == 2) {
      finish(i);
      on_segment(Segment{i, i + 3, Segment::kSplitCharacter, kNoRank});
      begin_segment(i + 3);
      previous = 0;
      i += 3;
      continue;
    }
    if (start != 3) {
      only_whole = false;
      previous = 0;
      ++i;
      continue;
    }
    if (previous != 0) {
      uint32_t rank;
      if (!FindCharPair(vocabulary, previous, code, &rank)) {
        finish(i);
        begin_segment(i);
      } else if (whole == 1) {
        segment.pair_rank = rank;
      }
    }
    ++whole;
    previous = code;
    i += 3;
  }
  finish(size);
}

// The tokens of a stretch that needs a merge of its own, looked up in the
// call's cache first unless it is the whole piece, which the caller has
// looked up itself.
size_t CountStretch(const Vocabulary& vocabulary, std::string_view piece, uint32_t begin,
                    uint32_t end, MergeScratch* scratch) {
  const std::string_view stretch = piece.substr(begin, end - begin);
  const uint8_t* stretch_starts = scratch->starts.data() + begin;
  const auto merge = [&] { return CountMerge(vocabulary, stretch, stretch_starts, scratch); };
  if (scratch->cache == nullptr || stretch.size() == piece.size()) return merge();
  return scratch->cache->FindOrMerge(stretch, HashBytes(stretch.data(), stretch.size()).hash,
                                     merge);
}

}  // namespace

size_t CountMergedTokens(const Vocabulary& vocabulary, std::string_view piece,
                         MergeScratch* scratch) {
  if (!scratch->well_formed) return CountMerge(vocabulary, piece, nullptr, scratch);
  size_t count = 0;
  // Inlined into the split: most segments of CJK text are one character.
  auto on_segment = [&](const Segment& segment) __attribute__((always_inline)) {
    switch (segment.kind) {
      case Segment::kOneCharacter:
        ++count;
        break;
      case Segment::kTwoCharacters:
        count += segment.pair_rank == kNoRank ? 2 : 1;
        break;
      case Segment::kSplitCharacter:
        count += 2;
        break;
      case Segment::kMerge:
        count += CountStretch(vocabulary, piece, segment.begin, segment.end, scratch);
        break;
    }
  };
  ForEachSegment(vocabulary, piece, &scratch->starts, on_segment);
  return count;
}

void AppendMergedTokens(const Vocabulary& vocabulary, std::string_view piece, MergeScratch* scratch,
                        std::vector<uint32_t>* out) {
  if (!scratch->well_formed) return AppendMerge(vocabulary, piece, nullptr, scratch, out);
  ForEachSegment(vocabulary, piece, &scratch->starts, [&](const Segment& segment) {
    const char* begin = piece.data() + segment.begin;
    switch (segment.kind) {
      case Segment::kOneCharacter:
        out->push_back(FindRank(vocabulary, begin, 3));
        break;
      case Segment::kTwoCharacters:
        if (segment.pair_rank != kNoRank) {
          out->push_back(segment.pair_rank);
        } else {
          out->push_back(FindRank(vocabulary, begin, 3));
          out->push_back(FindRank(vocabulary, begin + 3, 3));
        }
        break;
      case Segment::kSplitCharacter: {
        // StartAt 1 is one byte then two, 2 is two bytes then one.
        const uint32_t first = scratch->starts[segment.begin];
        out->push_back(FindRank(vocabulary, begin, first));
        out->push_back(FindRank(vocabulary, begin + first, 3 - first));
        break;
      }
      case Segment::kMerge:
        AppendMerge(vocabulary, piece.substr(segment.begin, segment.end - segment.begin),
                    scratch->starts.data() + segment.begin, scratch, out);
        break;
    }
  });
}

}  // namespace kestrune::tokenizer
