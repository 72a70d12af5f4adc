// The text fields: Chinese text to GBK and back, cutting at a byte limit
// never splits a character, characters without a GBK form and bad UTF-8
// refused wherever they stand, the password rules, and bad GBK bytes read
// from a file turning into U+FFFD.
#include "exe_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace vexa::exe;

const std::string kChinese = "录音机：会议记录，第二段。";

TEST(ExeText, ChineseRoundTrip) {
    const auto gbk = to_gbk("中文", 200);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(*gbk, "\xD6\xD0\xCE\xC4");

    const auto long_text = to_gbk(kChinese + " abc 123", 200);
    ASSERT_TRUE(long_text);
    EXPECT_EQ(long_text->size(), 13 * 2 + 8u);
    EXPECT_EQ(from_gbk(*long_text), kChinese + " abc 123");
}

TEST(ExeText, CutsOnlyBetweenCharacters) {
    struct Case {
        std::string utf8;
        size_t max_bytes;
        std::string expected_gbk;
    };
    const Case cases[] = {
        {"a中文", 0, ""},
        {"a中文", 1, "a"},
        {"a中文", 2, "a"},
        {"a中文", 3, "a\xD6\xD0"},
        {"a中文", 4, "a\xD6\xD0"},
        {"a中文", 5, "a\xD6\xD0\xCE\xC4"},
        {"a中文", 200, "a\xD6\xD0\xCE\xC4"},
        {"中a文", 2, "\xD6\xD0"},
        {"中a文", 3, "\xD6\xD0" "a"},
        {"abcdef", 4, "abcd"},
        {"", 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8 + " in " + std::to_string(c.max_bytes));
        const auto gbk = to_gbk(c.utf8, c.max_bytes);
        ASSERT_TRUE(gbk);
        EXPECT_EQ(*gbk, c.expected_gbk);
    }

    // A 200-byte field of Chinese text takes exactly 100 characters; with an
    // ASCII character first it takes 99 more, never half of the 100th.
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += "录";
    EXPECT_EQ(to_gbk(many, 200)->size(), 200u);
    std::string x_many = "x";
    x_many += many;
    const auto shifted = to_gbk(x_many, 200);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->size(), 199u);
    EXPECT_EQ(from_gbk(*shifted), x_many.substr(0, 1 + 99 * 3));
}

TEST(ExeText, RefusesWhatCannotBeStored) {
    const std::string cases[] = {
        "笑😀",                 // emoji: no GBK form
        "ok\xF0\x9F\x98\x80",  // the same, after the cut below
        "한국어",               // Hangul syllables are not in GBK
        "bad \xC3",            // UTF-8 cut short
        "bad \xFF",            // not UTF-8 at all
        "\xC0\x80",            // overlong form
        std::string("a\0b", 3),  // a NUL would end the field early
    };
    for (const auto& utf8 : cases) {
        SCOPED_TRACE(utf8);
        EXPECT_FALSE(to_gbk(utf8, 2));
        EXPECT_FALSE(to_gbk(utf8, 200));
    }
}

TEST(ExeText, PasswordRules) {
    std::string why;
    EXPECT_EQ(password_to_gbk("12345678", &why), std::optional<std::string>("12345678"));
    const auto chinese = password_to_gbk("录音机会议记录二");
    ASSERT_TRUE(chinese);
    EXPECT_EQ(chinese->size(), 16u);
    EXPECT_EQ(password_to_gbk(""), std::optional<std::string>(""));

    EXPECT_FALSE(password_to_gbk("123456789", &why));
    EXPECT_NE(why.find("8 characters"), std::string::npos) << why;
    EXPECT_FALSE(password_to_gbk("录音机会议记录二段"));
    why.clear();
    EXPECT_FALSE(password_to_gbk("pw😀", &why));
    EXPECT_FALSE(why.empty());
}

TEST(ExeText, BadGbkBecomesReplacementCharacters) {
    struct Case {
        std::string gbk;
        std::string utf8;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xD6\xD0", "中"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xD6", "a\xEF\xBF\xBD"},                // a character cut off by the end
        {"\xD6\xD0\xFF\xCE\xC4", "中\xEF\xBF\xBD文"},  // a bad byte between good ones
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(from_gbk(c.gbk), c.utf8);
    }
    // Any bytes at all come back as some UTF-8 text, never an exception.
    std::string every_byte;
    for (int b = 1; b < 256; ++b)
        every_byte += static_cast<char>(b);
    EXPECT_FALSE(from_gbk(every_byte).empty());
}

}  // namespace
