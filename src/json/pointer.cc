/*
 * Writes and follows slash-separated paths into a JSON value. Escaping and unescaping are
 * inverses, so a key containing a slash survives as one token. Resolving splits on raw slashes
 * first and unescapes each piece after, then steps into an object by key or an array by index.
 */
#include "json/pointer.h"

#include <cstdint>

namespace kestrune::json {
namespace {

// Undoes "~1" and "~0"; false for a "~" followed by anything else.
bool UnescapeToken(std::string_view token, std::string* out) {
  out->clear();
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out->push_back(token[i]);
      continue;
    }
    if (i + 1 == token.size()) return false;
    // Taking both characters at once keeps the result from being read again: "~01" gives "~1", not
    // "/".
    const char next = token[++i];
    if (next == '0') {
      out->push_back('~');
    } else if (next == '1') {
      out->push_back('/');
    } else {
      return false;
    }
  }
  return true;
}

// A decimal index without leading zeros ("0" itself is fine); false for
// anything else, including "-" and values beyond size_t.
bool ParseIndex(std::string_view token, size_t* index) {
  // Nineteen digits stay below 2^64, so the sum below cannot wrap; longer tokens are refused
  // unread.
  if (token.empty() || token.size() > 19) return false;
  if (token.size() > 1 && token[0] == '0') return false;
  uint64_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *index = static_cast<size_t>(value);
  return true;
}

}  // namespace

void AppendPointerToken(std::string_view token, std::string* pointer) {
  pointer->push_back('/');
  for (const char c : token) {
    if (c == '~') {
      pointer->append("~0");
    } else if (c == '/') {
      pointer->append("~1");
    } else {
      pointer->push_back(c);
    }
  }
}

const Value* Resolve(const Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const Value* current = &root;
  std::string token;
  size_t start = 1;
  while (true) {
    // A trailing slash leaves an empty last token: "/a/" looks up the key "" inside "a" when that
    // is an object.
    const size_t slash = pointer.find('/', start);
    const size_t stop = slash == std::string_view::npos ? pointer.size() : slash;
    if (!UnescapeToken(pointer.substr(start, stop - start), &token)) return nullptr;
    if (current->is_object()) {
      current = current->find(token);
    } else if (current->is_array()) {
      size_t index = 0;
      if (!ParseIndex(token, &index) || index >= current->as_array().size()) return nullptr;
      current = &current->as_array()[index];
    } else {
      return nullptr;
    }
    // A key that was not found ends here, before the next round would dereference the null.
    if (current == nullptr) return nullptr;
    if (slash == std::string_view::npos) return current;
    start = slash + 1;
  }
}

}  // namespace kestrune::json
