/*
 * Pins lower-casing, trimming and splitting to fixed texts that include non-ASCII letters and
 * spaces.
 */
#include "core/base/unicode.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

TEST(UnicodeTest, LowerCasesFully) {
  EXPECT_EQ(lower_text("Big DOZER"), "big dozer");
  EXPECT_EQ(lower_text("ÄÖÜ Straße"), "äöü straße");
  // Full mapping: one capital becomes two code points.
  EXPECT_EQ(lower_text("\u0130"), "i\u0307");
  // The last sigma depends on its place in the word, so this holds only when the text is lowered
  // as a whole, not letter by letter.
  EXPECT_EQ(lower_text("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
}

TEST(UnicodeTest, TrimsAndSplitsAtWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00a0 a b\u3000\n"), "a b");
  // U+200B, the zero width space, lacks the White_Space property and stays.
  EXPECT_EQ(trim_white_space("\u200ba"), "\u200ba");
  EXPECT_EQ(trim_white_space(" \t "), "");
  const auto pieces = split_white_space("  1.4.2\u2003 (a1b2c3d,  steam)\t");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "1.4.2");
  EXPECT_EQ(pieces[1], "(a1b2c3d,");
  EXPECT_EQ(pieces[2], "steam)");
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

}  // namespace
}  // namespace kestrava
