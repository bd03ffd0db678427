/*
 * Checks deep equality and key lookup on JSON values. Most trees are parsed from text by the
 * reader, while those that text cannot give, such as NaN or an object with a repeated key, are
 * built by hand. Equality is asked in both directions wherever a one-sided comparison could pass
 * by luck.
 */
#include "json/value.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kestrune::json {
namespace {

// Reports a failed read without stopping the test, because the fatal ASSERT macros need a function
// that returns void. The caller then gets a null Value to compare.
Value Parse(const std::string& text) {
  auto read = Read(text, {.duplicate_keys = DuplicateKeys::kLastWins});
  EXPECT_TRUE(read.ok()) << text;
  return read.ok() ? std::move(read).value() : Value();
}

TEST(ValueTest, EqualFollowsJsonEquality) {
  // 1 and 1.0 differ because one is an integer and the other a float, yet 0.5 and 5e-1 parse to
  // the same double. 18446744073709551615 has the same 64 bits as -1, so a cast before comparing
  // would wrongly match them.
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"null", "null", true},
      {"null", "false", false},
      {"true", "true", true},
      {"true", "false", false},
      {"1", "1", true},
      {"1", "2", false},
      {"1", "1.0", false},
      {"-1", "-1", true},
      {"-1", "18446744073709551615", false},
      {"0.5", "5e-1", true},
      {"-0.0", "0.0", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
      {"\"1\"", "1", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {"[]", "{}", false},
      {"{\"a\":1,\"b\":[2]}", "{\"b\":[2],\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},
      {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
      {"{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1.0}}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Equal(Parse(c.a), Parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // The swapped call catches a subset check: {"a":1} is contained in {"a":1,"b":2}, but not the
    // other way round.
    EXPECT_EQ(Equal(Parse(c.b), Parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ValueTest, IntegersCompareByValueAcrossKinds) {
  EXPECT_TRUE(Equal(Value(uint64_t{5}), Value(int64_t{5})));
  EXPECT_TRUE(Equal(Value(int64_t{0}), Value(uint64_t{0})));
  EXPECT_FALSE(Equal(Value(int64_t{-1}), Value(UINT64_MAX)));
  EXPECT_FALSE(Equal(Value(UINT64_MAX), Value(int64_t{-1})));
  // NaN is unequal even to itself, so Equal is not reflexive for a float holding it.
  EXPECT_FALSE(Equal(Value(std::nan("")), Value(std::nan(""))));
}

TEST(ValueTest, ObjectsHoldingARepeatedKeyDoNotMatchOtherKeySets) {
  // Only built by hand (the reader never keeps a repeat); compared by the
  // first member of each key.
  const Value repeated(Object{{"x", Value(uint64_t{1})}, {"x", Value(uint64_t{1})}});
  // Both objects have two members, and each key of the repeated one is found here with value 1.
  // Only looking up "y" the other way tells them apart.
  const Value distinct(Object{{"x", Value(uint64_t{1})}, {"y", Value(uint64_t{1})}});
  EXPECT_FALSE(Equal(repeated, distinct));
  EXPECT_FALSE(Equal(distinct, repeated));
  EXPECT_TRUE(Equal(repeated, repeated));
}

TEST(ValueTest, LargeObjectsCompareInAnyOrder) {
  // Past the linear-scan size, compared through a hash index.
  Object forward;
  Object backward;
  for (int i = 0; i < 100; ++i) forward.push_back({"k" + std::to_string(i), Value(uint64_t(i))});
  for (int i = 99; i >= 0; --i) backward.push_back({"k" + std::to_string(i), Value(uint64_t(i))});
  EXPECT_TRUE(Equal(Value(forward), Value(backward)));
  Object changed = backward;
  // Index i of the backward object holds key 99 - i, so this changes k49 from 49 to -1.
  changed[50].value = Value(int64_t{-1});
  EXPECT_FALSE(Equal(Value(forward), Value(changed)));
  Object renamed = backward;
  renamed[3].key = "other";
  EXPECT_FALSE(Equal(Value(forward), Value(renamed)));
  Object repeated = forward;
  // The last member, k99, becomes a second k0 with the right value. The size stays 100 and each
  // lookup from this side succeeds, so only the missing k99 gives it away.
  repeated[99].key = "k0";
  repeated[99].value = Value(uint64_t{0});
  EXPECT_FALSE(Equal(Value(forward), Value(repeated)));
  EXPECT_FALSE(Equal(Value(repeated), Value(forward)));
}

TEST(ValueTest, FindReturnsTheFirstMember) {
  Value value(Object{{"a", Value(uint64_t{1})}, {"b", Value(uint64_t{2})}, {"a", Value(uint64_t{3})}});
  ASSERT_NE(value.find("a"), nullptr);
  EXPECT_EQ(value.find("a")->as_unsigned(), 1u);
  EXPECT_EQ(value.find("c"), nullptr);
  // Lookup on a value that is not an object gives null instead of failing.
  EXPECT_EQ(Value(Array{}).find("a"), nullptr);
  *value.find("b") = Value("changed");
  // The pointer from find refers to the member inside the object, so writing through it is visible
  // here.
  EXPECT_EQ(value.as_object()[1].value.as_string(), "changed");
}

}  // namespace
}  // namespace kestrune::json
