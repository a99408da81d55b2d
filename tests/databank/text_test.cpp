#include <gtest/gtest.h>

#include "databank/databank.h"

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

}  // namespace
