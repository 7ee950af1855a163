// Unicode white space in UTF-8 text: trimming, collapsing, prefixes of code
// points, and which code points count.
#include "net/unicode_space.hpp"

#include <gtest/gtest.h>

namespace tolva::net {
namespace {

TEST(UnicodeSpace, TrimCollapseAndPrefix) {
    EXPECT_EQ(trim_unicode_space("\u00a0 x\n y\u2003\n"), "x\n y");
    EXPECT_EQ(trim_unicode_space("\u2028\u205f\u3000\u1680\u0085"), "");
    EXPECT_EQ(trim_unicode_space("\xff x \xfe"), "\xff x \xfe");  // invalid bytes are no space
    EXPECT_EQ(collapse_unicode_space(" a\t\n b\u00a0\u202fc  "), "a b c");
    EXPECT_EQ(collapse_unicode_space(" \r\n\u2000 "), "");
    EXPECT_EQ(first_code_points("h\u00e9\u20ac\U0001F600z", 4), "h\u00e9\u20ac\U0001F600");
    EXPECT_EQ(first_code_points("ab", 300), "ab");
    EXPECT_FALSE(is_unicode_space(0x200b));  // zero width space is not white space
    EXPECT_FALSE(is_unicode_space(0xfeff));
}

}  // namespace
}  // namespace tolva::net
