// The INI text routines on tables of lines: what each cuts out and where it
// leaves the cursor.
#include "host/base/ini_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/base/byte_buffer.h"
#include "host/base/text_buffer.h"

namespace {

// Feeds small inputs to the line, key, token, word, path, number and buffer helpers, and checks
// both the piece returned and what is left behind. The cutting routines work in place on the text
// they get, so the tests hand them a writable std::string copy and not the literal from the table.
// Lines and tokens are pulled in a loop until null comes back. The path and buffer helpers
// allocate, and the tests release what they receive.
std::vector<std::string> all_lines(std::string text) {
  LineReader reader{text.data()};
  std::vector<std::string> lines;
  while (char* line = ini_next_line(&reader)) lines.emplace_back(line);
  return lines;
}

TEST(IniNextLine, CutsCommentsAndBlanksAndEndsAfterTheLastLine) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A line break separates lines and does not end them, so text that ends in one gives a last
  // empty line: "a\n\nb\n" gives four. A line with only a comment still comes out, as an empty
  // line. The comment mark needs no blank before it.
  const Case cases[] = {
      {"key = a # b  \r\n", {"key = a", ""}},
      {"  \tindented\t \r", {"indented"}},
      {"# only a comment\nnext", {"", "next"}},
      {"a\n\nb\n", {"a", "", "b", ""}},
      {"", {""}},
      {"value#no blank before", {"value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(all_lines(c.text), c.lines);
  }
}

TEST(IniSplitKeyValue, TrimsAroundTheFirstEquals) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;  // null: no "="
  };
  // Only the first equals sign splits, so "a = b = c" keeps "b = c" as its value. A null value
  // means there was no equals sign; an empty one means nothing followed it.
  const Case cases[] = {
      {"Volume   =   50", "Volume", "50"},
      {"Volume\t=\t50", "Volume", "50"},
      {"Volume=", "Volume", ""},
      {"=50", "", "50"},
      {"a = b = c", "a", "b = c"},
      {"no equals sign", "no equals sign", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    const char* value = ini_split_key_value(line.data());
    // The key has no pointer of its own: it is the start of the same line, cut short by the call.
    EXPECT_STREQ(line.c_str(), c.key);
    if (c.value) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST(TextNextToken, SplitsAtTheSeparatorKeepingTrailingBlanks) {
  std::string text = "  F1 ,F2,,  Shift+F3";
  char* cursor = text.data();
  std::vector<std::string> tokens;
  while (char* token = text_next_token(&cursor, ',')) tokens.emplace_back(token);
  // Blanks before a token are skipped and those after it stay, hence "F1 ". Two separators in a
  // row give an empty token, so an empty token does not mean the end.
  EXPECT_EQ(tokens, (std::vector<std::string>{"F1 ", "F2", "", "Shift+F3"}));
  EXPECT_EQ(cursor, nullptr);
  // The null cursor marks the end, and calling again with it is allowed.
  EXPECT_EQ(text_next_token(&cursor, ','), nullptr);
}

TEST(TextNextWord, TakesQuotedWordsWhole) {
  struct Case {
    const char* text;
    const char* word;
    const char* rest;
  };
  const Case cases[] = {
      {"  \"my file.ini\"  more", "my file.ini", "more"},
      {"plain.ini  more", "plain.ini", "more"},
      {"\tlast", "last", ""},
      {"\"unclosed name", "unclosed name", ""},
      {"\"\" after", "", "after"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char* cursor = text.data();
    EXPECT_STREQ(text_next_word(&cursor), c.word);
    // Unlike the token cursor, this one stays on the terminator when the text runs out. An empty
    // word alone does not prove the end either: the quoted empty word leaves "after" still to
    // read.
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(cursor, c.rest);
  }
  char* none = nullptr;
  EXPECT_EQ(text_next_word(&none), nullptr);
}

TEST(PathSibling, KeepsTheDirectoryOfEitherSeparator) {
  struct Case {
    const char* base;
    const char* sibling;
  };
  // The last separator of either kind ends the directory, so in "a\\b/config.ini" the cut is at
  // the slash and in "a/b\\config.ini" at the backslash.
  const Case cases[] = {
      {"dir/config.ini", "dir/other.ini"},
      {"C:\\games\\config.ini", "C:\\games\\other.ini"},
      {"a\\b/config.ini", "a\\b/other.ini"},
      {"a/b\\config.ini", "a/b\\other.ini"},
      {"config.ini", "other.ini"},
      {"/config.ini", "/other.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    char* path = path_sibling(c.base, "other.ini");
    EXPECT_STREQ(path, c.sibling);
    free(path);
  }
}

TEST(TextCompare, PrefixesAndWholeTextsWithAndWithoutCase) {
  // A match returns the text just past the prefix, so a caller can go on reading from there; null
  // means no match.
  EXPECT_STREQ(text_starts_with("!include x", "!include "), "x");
  EXPECT_EQ(text_starts_with("!Include x", "!include "), nullptr);
  EXPECT_STREQ(text_starts_with_nocase("[controller.p1]", "[Controller."), "p1]");
  EXPECT_EQ(text_starts_with_nocase("[Contr", "[Controller."), nullptr);
  EXPECT_TRUE(text_equals_nocase("[GRAPHICS]", "[Graphics]"));
  EXPECT_FALSE(text_equals_nocase("[Graphics]x", "[Graphics]"));
  EXPECT_FALSE(text_equals_nocase("[Graphic", "[Graphics]"));
}

TEST(ParseBool, AcceptsTheEightWordsInAnyCaseAndNothingElse) {
  struct Case {
    const char* text;
    bool accepted;
    bool truth;
  };
  const Case cases[] = {
      {"0", true, false},    {"1", true, true},      {"false", true, false}, {"TRUE", true, true},
      {"No", true, false},   {"yEs", true, true},    {"OFF", true, false},   {"On", true, true},
      {"y", false, false},   {"10", false, false},   {"yess", false, false}, {"onward", false, false},
      {"", false, false},    {" 1", false, false},   {"01", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as true so that a rejected word which wrote false would show.
    bool out = true;
    const bool unchanged = !c.accepted;
    EXPECT_EQ(parse_bool(c.text, &out), c.accepted);
    EXPECT_EQ(out, unchanged ? true : c.truth);
    // Without an output the result is the truth itself and not the acceptance, so "OFF" and a
    // rejected word both give false.
    EXPECT_EQ(parse_bool(c.text, nullptr), c.accepted && c.truth);
  }
}

TEST(TextParseDecimal, TakesSignAndDigitsAndSaturates) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Parsing stops at the first character that is not a digit: "12px" gives 12 and "0x10" gives 0.
  // Values out of range stop at the nearest limit and still count as parsed, while a sign without
  // digits fails.
  const Case cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"+7", true, 7},
      {"  12px", true, 12},
      {"97536", true, 97536},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", true, INT64_MAX},
      {"99999999999999999999999", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"-99999999999999999999999", true, INT64_MIN},
      {"", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"0x10", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 555, so finding it afterwards shows that a failed parse left the output
    // alone.
    int64_t value = 555;
    EXPECT_EQ(text_parse_decimal(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 555);
  }
  // Plain narrowing to 16 bits would turn 97536 into 32000; the clamp gives 65535.
  EXPECT_EQ(text_clamp(97536, 0, UINT16_MAX), UINT16_MAX);
  EXPECT_EQ(text_clamp(-5, 0, 255), 0);
  EXPECT_EQ(text_clamp(7, 0, 255), 7);
}

TEST(Buffers, GrowAndKeepWhatWasAppended) {
  ByteBuffer bytes{};
  std::string expected;
  for (int i = 0; i < 1000; i++) {
    const std::string piece = std::to_string(i) + ",";
    buffer_append(&bytes, piece.data(), piece.size());
    expected += piece;
    ASSERT_GE(bytes.capacity, bytes.used);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), bytes.used), expected);
  buffer_free(&bytes);
  EXPECT_EQ(bytes.data, nullptr);

  TextBuffer text{};
  std::string appended;
  for (int i = 0; i < 300; i++) {
    text_append(&text, "ab");
    appended += "ab";
  }
  EXPECT_EQ(text.length, appended.size());
  // Built without a length, so this also checks that the text is terminated right after the last
  // append.
  EXPECT_EQ(std::string(text.data), appended);
  text_buffer_free(&text);

  char* name = nullptr;
  text_replace(&name, "first");
  // The source lies inside the block being replaced, so the new copy has to be made before the old
  // block is released.
  text_replace(&name, name + 1);  // from the old text itself
  EXPECT_STREQ(name, "irst");
  text_free(&name);
  EXPECT_EQ(name, nullptr);
}

}  // namespace
