#include <gtest/gtest.h>

#include "databank/databank.h"
#include "databank/text.h"

namespace {

struct EntryCase {
  const char* line;
  const char* key;
  const char* value;
};

TEST(EntryLineTest, KeyAndValueOfGoodLines) {
  const EntryCase cases[] = {
      {"a = b", "a", "b"},
      {"   a = b", "a", "b"},
      {"a = b = c", "a", "b = c"},
      {"a=", "a", ""},
      {"=x", "", "x"},
      {"\ta\t=\tb\t", "\ta\t", "\tb\t"},  // a tab is text, not a blank
      {"key=value with  inner  blanks  ", "key", "value with  inner  blanks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(databank::EntryKey(c.line), c.key);
    EXPECT_EQ(databank::EntryValue(c.line), c.value);
  }
}

TEST(EntryLineTest, LineWithoutEqualsSign) {
  EXPECT_EQ(databank::EntryValue("abc"), "abc");
  EXPECT_EQ(databank::EntryValue("  abc  "), "abc");
  try {
    databank::EntryKey("abc");
    FAIL() << "EntryKey accepted a line without \"=\"";
  } catch (const databank::Error& e) {
    EXPECT_EQ(e.kind(), platform::ErrorKind::InvalidArgument);
  }
}

// SplitEntry is the one place a line is cut at its "=": the first "=",
// nothing trimmed, and no entry without one.
TEST(EntryLineTest, SplitEntryCutsAtTheFirstEqualsSign) {
  const EntryCase entries[] = {
      {"a=b", "a", "b"},      {" a = b ", " a ", " b "}, {"a=b=c", "a", "b=c"},
      {"=", "", ""},          {"=x", "", "x"},          {"x=", "x", ""},
      {"k=\n", "k", "\n"},  // a lone LF is text
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(c.line);
    const auto parts = databank::SplitEntry(c.line);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->key, c.key);
    EXPECT_EQ(parts->value, c.value);
  }
  for (const char* no_entry : {"", " ", "abc", "a\tb", "a-b"}) {
    SCOPED_TRACE(no_entry);
    EXPECT_FALSE(databank::SplitEntry(no_entry).has_value());
  }
  // Bytes after a NUL still count: the line is its length, not a C string.
  EXPECT_EQ(databank::SplitEntry(std::string_view("a\0b=c", 5))->key, std::string_view("a\0b", 3));
}

}  // namespace
