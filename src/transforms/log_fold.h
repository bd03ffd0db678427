// Log field folding: a reversible rewrite of logs and command output.
//
// Lines that differ only in their numbers share one template. A variable is
// a match of "0x[0-9a-fA-F]+|[0-9]+" (the hexadecimal form tried first at
// each position, ASCII digits only); a template is the line, line feed
// included when it had one, with every variable replaced by U+0000. The
// folded text is
//
//   __kr_logfold1__
//   ["<template 0>","<template 1>",...]      compact JSON, order of first use
//   <index> <value> <value> ...              one record per original line
//
// with lines separated by a line feed and no line feed at the end.
//
// Thread-safe: pure functions, no shared state.
#ifndef KESTRUNE_TRANSFORMS_LOG_FOLD_H_
#define KESTRUNE_TRANSFORMS_LOG_FOLD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/kestrune_error.h"

namespace kestrune::log_fold {

// The first line of every folded text.
inline constexpr std::string_view kHeader = "__kr_logfold1__";

// unfold_log refuses (returns its input unchanged) when the output would
// grow past this, so a few bytes of records cannot demand gigabytes.
inline constexpr size_t kDefaultMaxUnfoldedBytes = size_t{64} << 20;

// The folded form of `text`, or `text` unchanged when folding does not
// apply: empty text, text holding U+0000, text that is not valid UTF-8,
// fewer than 3 lines, as many distinct templates as lines, or text longer
// than kDefaultMaxUnfoldedBytes, which decoding would refuse to unfold.
std::string fold_log(std::string_view text);

// The original text of well-formed folded `text`; anything else (including
// folded text that would unfold to more than `max_output_bytes`) is
// returned unchanged.
std::string unfold_log(std::string_view text,
                       size_t max_output_bytes = kDefaultMaxUnfoldedBytes);

// True when both are valid UTF-8 and unfolding `folded` gives back
// `original` byte for byte. Never allocates more than `original` needs.
bool round_trips(std::string_view original, std::string_view folded);

// True when `bytes` begins with the header line: the 15 header characters
// followed by a line feed.
bool starts_with_header(std::string_view bytes);

// The codec's text format: invalid input "text is not valid UTF-8: " plus
// the position of the fault when `bytes` is not UTF-8, invalid input "log
// fold records expand past 64 MiB" for well-formed folded text that would
// unfold past kDefaultMaxUnfoldedBytes, else unfold_log.
KestruneResult<std::string> decode_text(std::string_view bytes);

}  // namespace kestrune::log_fold

#endif  // KESTRUNE_TRANSFORMS_LOG_FOLD_H_
