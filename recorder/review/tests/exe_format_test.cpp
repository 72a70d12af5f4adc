// The header layout: every field at its offset in the plain bytes, the
// provisional values, full text fields; pack and unpack round trips (also
// through the cipher); each impossible field refused; and unpacking random
// or damaged bytes never misbehaves.
#include "exe_cipher.h"
#include "exe_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace vexa::exe;
using Header = std::array<uint8_t, kHeaderSize>;

// Reads four bytes from offset at as a little-endian value, with the lowest address least
// significant; bytes 04 03 02 01 at 2..5 give 0x01020304. There is no bounds check, so at + 3 must
// stay below kHeaderSize.
uint32_t le32(const Header& h, size_t at) {
    return uint32_t{h[at]} | (uint32_t{h[at + 1]} << 8) | (uint32_t{h[at + 2]} << 16) | (uint32_t{h[at + 3]} << 24);
}

// Writes v at offset at as four little-endian bytes, the inverse of le32. set_le32(h, 296, 999)
// followed by le32(h, 296) gives back 999.
void set_le32(Header& h, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        h[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Most fields get a distinct nonzero value, so a field written at the wrong offset or in the wrong
// byte order cannot pass unnoticed. audio_length has four different bytes. The key bytes
// 0xA0..0xA4 can each be told apart. The period 0x0123 (291) lies in the accepted range of 64 to
// 399.
ExeHeader sample_header() {
    ExeHeader h;
    h.audio_length = 0x01020304;
    h.duration_seconds = 3725;
    h.key = ScrambleKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0x0123};
    h.variable_speed = true;
    h.password_on = true;
    h.password = "abc";
    h.description = "\xD6\xD0\xCE\xC4 notes";  // GBK for two Chinese characters
    h.sample_rate = 44100;
    h.channels = 2;
    h.stub_checksum = 0xCAFEBABE;
    h.audio_checksum = 0x8BADF00D;
    return h;
}

// The five key bytes are scattered: k4 and k3 sit at 38 and 39, and k2, k1 and k0 sit at 309 to
// 311. The period at 12..13 is the only big-endian number; every 32-bit field is little-endian.
// Offset 244 repeats audio_length, and 240 and 248 hold the same constant.
TEST(ExeFormat, FieldsSitAtTheirOffsets) {
    const Header h = pack_header(sample_header());
    EXPECT_EQ(h[0], 0x16);
    EXPECT_EQ(h[1], 0x58);
    EXPECT_EQ(le32(h, 2), 0x01020304u);
    EXPECT_EQ(h[2], 0x04);  // little-endian
    EXPECT_EQ(le32(h, 6), 3725u);
    EXPECT_EQ(h[10], 0);
    EXPECT_EQ(h[11], 100);
    EXPECT_EQ(h[12], 0x01);  // the period is big-endian
    EXPECT_EQ(h[13], 0x23);
    // The two flags are whole 32-bit words holding 1, not single bytes.
    EXPECT_EQ(le32(h, 14), 1u);
    EXPECT_EQ(le32(h, 18), 1u);
    // The password field covers 22..37, which is 16 bytes; a shorter password is padded with NULs,
    // here "abc" plus 13 zeros.
    EXPECT_EQ(std::string(h.begin() + 22, h.begin() + 38), std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(h[38], 0xA4);  // k4
    EXPECT_EQ(h[39], 0xA3);  // k3
    // The description starts at 40. This one is 10 bytes (4 GBK bytes plus " notes"), so the check
    // from 50 to 239 shows the 200-byte field is zero-padded.
    EXPECT_EQ(std::string(h.begin() + 40, h.begin() + 50), "\xD6\xD0\xCE\xC4 notes");
    EXPECT_TRUE(std::all_of(h.begin() + 50, h.begin() + 240, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(le32(h, 240), 500032u);
    EXPECT_EQ(le32(h, 244), 0x01020304u);
    EXPECT_EQ(le32(h, 248), 500032u);
    EXPECT_EQ(le32(h, 252), 0u);
    EXPECT_TRUE(std::all_of(h.begin() + 256, h.begin() + 296, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(le32(h, 296), 44100u);
    EXPECT_EQ(le32(h, 300), 0u);
    EXPECT_EQ(le32(h, 304), 0u);
    EXPECT_EQ(h[308], 2);
    EXPECT_EQ(h[309], 0xA2);  // k2
    EXPECT_EQ(h[310], 0xA1);  // k1
    EXPECT_EQ(h[311], 0xA0);  // k0
    EXPECT_EQ(le32(h, 312), 0xCAFEBABEu);
    EXPECT_EQ(le32(h, 316), 0x8BADF00Du);
}

// Each false flag must clear its whole 32-bit word, not just its low byte.
TEST(ExeFormat, FlagsOffAreZero) {
    ExeHeader header = sample_header();
    header.variable_speed = false;
    header.password_on = false;
    const Header h = pack_header(header);
    EXPECT_EQ(le32(h, 14), 0u);
    EXPECT_EQ(le32(h, 18), 0u);
}

// make_provisional overwrites only the duration (with 9999) and the audio checksum (with all
// ones). Every other field, such as the length at 2, is kept as given.
TEST(ExeFormat, ProvisionalHeaderMarksDurationAndChecksum) {
    const Header h = pack_header(make_provisional(sample_header()));
    EXPECT_EQ(le32(h, 6), 9999u);
    EXPECT_EQ(le32(h, 316), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h, 2), 0x01020304u);  // the rest as given
}

// A text that fills its field exactly is stored with no terminating NUL. Byte 239 is the
// description's last byte, and the constant at 240 and k4 at 38 right after the fields stay
// intact. Unpacking must therefore stop at the field's end, not only at a NUL.
TEST(ExeFormat, FullTextFieldsHaveNoNul) {
    ExeHeader header = sample_header();
    header.description = std::string(199, 'd') + "e";
    header.password = "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4";  // 8 characters, 16 bytes
    const Header h = pack_header(header);
    EXPECT_EQ(h[239], 'e');
    EXPECT_EQ(le32(h, 240), 500032u);
    EXPECT_EQ(std::string(h.begin() + 22, h.begin() + 38), header.password);
    EXPECT_EQ(h[38], 0xA4);

    const auto back = unpack_header(h.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description, header.description);
    EXPECT_EQ(back->password, header.password);

    header.password = "12345678";
    const auto ascii = unpack_header(pack_header(header).data());
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->password, "12345678");
}

// Text longer than its field is cut at the field width, 200 or 16 bytes, and never spills into the
// next field. The strings are all ASCII, so the cut lands exactly on the byte limit.
TEST(ExeFormat, OverlongTextIsCutAtTheField) {
    ExeHeader header = sample_header();
    header.description = std::string(250, 'x');
    header.password = std::string(20, 'p');
    const Header h = pack_header(header);
    EXPECT_EQ(le32(h, 240), 500032u);
    EXPECT_EQ(h[38], 0xA4);
    const auto back = unpack_header(h.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description, std::string(200, 'x'));
    EXPECT_EQ(back->password, std::string(16, 'p'));
}

// Four headers are checked: the sample, its provisional form, a minimal one (mono, 8000 Hz, period
// 64, flag off, empty texts) and one at the extremes (period 399, 192000 Hz, the largest length).
TEST(ExeFormat, RoundTrips) {
    ExeHeader mono = sample_header();
    mono.channels = 1;
    mono.sample_rate = 8000;
    mono.key.period = 64;
    mono.password_on = false;
    mono.password.clear();
    mono.description.clear();
    ExeHeader extreme = sample_header();
    extreme.key.period = 399;
    extreme.sample_rate = 192000;
    extreme.audio_length = 0xFFFFFFFFu;
    for (const ExeHeader& header : {sample_header(), make_provisional(sample_header()), mono, extreme}) {
        const auto plain = unpack_header(pack_header(header).data());
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, header);

        Header through_cipher = pack_header(header);
        // Enciphered bytes must be refused by unpack_header. Deciphering must then restore them
        // exactly, so the round trip through the cipher loses nothing.
        encipher_header(through_cipher.data());
        EXPECT_FALSE(unpack_header(through_cipher.data()));
        decipher_header(through_cipher.data());
        const auto deciphered = unpack_header(through_cipher.data());
        ASSERT_TRUE(deciphered);
        EXPECT_EQ(*deciphered, header);
    }
}

// Each case damages one field of a valid header and expects a refusal whose reason contains the
// given word. The rate and period cases sit just outside the limits, and the fixed cases touch the
// first and last byte of a fixed region.
TEST(ExeFormat, RefusesEachImpossibleField) {
    struct Case {
        const char* what;
        std::function<void(Header&)> damage;
        const char* reason;  // part of the reason given
    };
    const Case cases[] = {
        {"first marker", [](Header& h) { h[0] = 0x17; }, "marker"},
        {"second marker", [](Header& h) { h[1] = 0; }, "marker"},
        {"byte 10", [](Header& h) { h[10] = 1; }, "fixed"},
        {"byte 11", [](Header& h) { h[11] = 99; }, "fixed"},
        {"length copies differ", [](Header& h) { h[244] ^= 1; }, "length"},
        {"length copy high byte", [](Header& h) { h[247] = 0x80; }, "length"},
        {"period 63", [](Header& h) { h[12] = 0; h[13] = 63; }, "period"},
        {"period 400", [](Header& h) { h[12] = 0x01; h[13] = 0x90; }, "period"},
        {"period 0", [](Header& h) { h[12] = 0; h[13] = 0; }, "period"},
        {"period read little-endian", [](Header& h) { h[12] = 0x90; h[13] = 0x01; }, "period"},
        {"variable speed 2", [](Header& h) { set_le32(h, 14, 2); }, "variable-speed"},
        {"variable speed high byte", [](Header& h) { h[17] = 1; }, "variable-speed"},
        {"password flag 2", [](Header& h) { set_le32(h, 18, 2); }, "password"},
        {"password flag high byte", [](Header& h) { h[21] = 0xFF; }, "password"},
        {"240", [](Header& h) { set_le32(h, 240, 500033); }, "fixed"},
        {"248", [](Header& h) { set_le32(h, 248, 0); }, "fixed"},
        {"252", [](Header& h) { h[255] = 1; }, "fixed"},
        {"zeros 256 first", [](Header& h) { h[256] = 1; }, "fixed"},
        {"zeros 256 last", [](Header& h) { h[295] = 1; }, "fixed"},
        {"300", [](Header& h) { h[300] = 1; }, "fixed"},
        {"304", [](Header& h) { h[307] = 1; }, "fixed"},
        {"rate 999", [](Header& h) { set_le32(h, 296, 999); }, "rate"},
        {"rate 0", [](Header& h) { set_le32(h, 296, 0); }, "rate"},
        {"rate 192001", [](Header& h) { set_le32(h, 296, 192001); }, "rate"},
        {"rate huge", [](Header& h) { set_le32(h, 296, 0xFFFFFFFFu); }, "rate"},
        {"channels 0", [](Header& h) { h[308] = 0; }, "channels"},
        {"channels 3", [](Header& h) { h[308] = 3; }, "channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Header h = pack_header(sample_header());
        ASSERT_TRUE(unpack_header(h.data()));
        c.damage(h);
        std::string why;
        EXPECT_FALSE(unpack_header(h.data(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Leaving out the reason pointer must not change the verdict.
        EXPECT_FALSE(unpack_header(h.data()));  // no reason wanted: still refused
    }
    // A null buffer is refused rather than read.
    EXPECT_FALSE(unpack_header(nullptr));
}

// The boundary rates 1000 and 192000 are accepted, the partners of the refused 999 and 192001.
TEST(ExeFormat, AcceptsTheLimits) {
    for (const uint32_t rate : {1000u, 192000u}) {
        ExeHeader header = sample_header();
        header.sample_rate = rate;
        EXPECT_TRUE(unpack_header(pack_header(header).data())) << rate;
    }
}

// Untrusted bytes: random headers and a valid one with random bytes changed
// either come back refused or as a header whose fields are all in range.
TEST(ExeFormat, UnpackingDamagedBytesIsSafe) {
    // The fixed seed makes every run draw the same bytes, so a failure can be reproduced.
    std::mt19937 random(11);
    const Header valid = pack_header(sample_header());
    int accepted = 0;
    // Even rounds replace all 320 bytes with random ones. Odd rounds change three random positions
    // of the valid header; the same position may be hit twice, or a byte may keep its value.
    for (int round = 0; round < 20000; ++round) {
        Header h = valid;
        if (round % 2 == 0) {
            for (auto& b : h)
                b = static_cast<uint8_t>(random());
        } else {
            for (int k = 0; k < 3; ++k)
                h[random() % h.size()] = static_cast<uint8_t>(random());
        }
        std::string why;
        const auto header = unpack_header(h.data(), &why);
        if (!header) {
            // Every refusal must come with a reason.
            ASSERT_FALSE(why.empty());
            continue;
        }
        ++accepted;
        // An accepted header must still meet every range rule, and its texts must lie within their
        // fields and contain no NUL.
        ASSERT_TRUE(is_valid_period(header->key.period));
        ASSERT_TRUE(header->channels == 1 || header->channels == 2);
        ASSERT_LE(header->password.size(), kPasswordFieldBytes);
        ASSERT_LE(header->description.size(), kDescriptionFieldBytes);
        ASSERT_EQ(header->password.find('\0'), std::string::npos);
        ASSERT_EQ(header->description.find('\0'), std::string::npos);
    }
    // Odd rounds that only touch free bytes, such as the description, leave a valid header. So at
    // least one of the 20000 rounds is expected to be accepted.
    EXPECT_GT(accepted, 0);  // damage in the free fields is not refused
}

}  // namespace
