/*
 * Builds JSON Pointers token by token and looks pointers up in parsed documents, checking escaping
 * and lookup apart and then together. Lookups return a pointer into the document, or null when the
 * path leads nowhere, so each document must outlive what is found in it.
 */
#include "json/pointer.h"

#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrune::json {
namespace {

TEST(PointerTest, AppendEscapesTildeAndSlash) {
  std::string pointer;
  AppendPointerToken("a/b", &pointer);
  AppendPointerToken("m~n", &pointer);
  AppendPointerToken("", &pointer);
  // The tilde is escaped even before a 1: "~1" becomes "~01", since left as it stands it would
  // read back as a slash.
  AppendPointerToken("~1", &pointer);
  EXPECT_EQ(pointer, "/a~1b/m~0n//~01");
}

TEST(PointerTest, ResolvesRfc6901Examples) {
  // "01" is a member name here, so "/01" resolves, while "/foo/01" fails because array indices
  // take no leading zero.
  auto document = Read(R"({"foo":["bar","baz"],"":0,"a/b":1,"c%d":2,"e^f":3,"g|h":4,)"
                       R"("i\\j":5,"k\"l":6," ":7,"m~n":8,"list":[[10,11]],"01":9})");
  ASSERT_TRUE(document.ok());
  const struct {
    const char* pointer;
    const char* compact;  // nullptr: does not resolve
  } cases[] = {
      {"", nullptr},
      {"/foo", "[\"bar\",\"baz\"]"},
      {"/foo/0", "\"bar\""},
      {"/foo/1", "\"baz\""},
      {"/", "0"},
      {"/a~1b", "1"},
      {"/c%d", "2"},
      {"/e^f", "3"},
      {"/g|h", "4"},
      {"/i\\j", "5"},
      {"/k\"l", "6"},
      {"/ ", "7"},
      {"/m~0n", "8"},
      {"/list/0/1", "11"},
      {"/01", "9"},
      {"/foo/2", nullptr},
      {"/foo/-", nullptr},
      {"/foo/01", nullptr},
      {"/foo/+1", nullptr},
      {"/foo/1/x", nullptr},
      {"/foo/99999999999999999999", nullptr},
      {"/missing", nullptr},
      {"/m~2n", nullptr},
      {"/m~", nullptr},
      {"foo", nullptr},
  };
  for (const auto& c : cases) {
    const Value* found = Resolve(*document, c.pointer);
    // The empty pointer must yield the document itself, so identity is compared and its null
    // `compact` is not consulted.
    if (std::string(c.pointer).empty()) {
      EXPECT_EQ(found, &*document);
    } else if (c.compact == nullptr) {
      EXPECT_EQ(found, nullptr) << c.pointer;
    } else {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(ToCompact(*found), c.compact) << c.pointer;
    }
  }
}

TEST(PointerTest, AppendedTokensResolve) {
  auto document = Read(R"({"a/b":{"~":[true]}})");
  ASSERT_TRUE(document.ok());
  std::string pointer;
  AppendPointerToken("a/b", &pointer);
  AppendPointerToken("~", &pointer);
  AppendPointerToken("0", &pointer);
  // The pointer is now "/a~1b/~0/0".
  const Value* found = Resolve(*document, pointer);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->as_bool());
}

}  // namespace
}  // namespace kestrune::json
