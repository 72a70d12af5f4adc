// Pass filters: response of the cascades, DC behaviour, the band filter's
// low-pass switch, saturation of results past full scale, streaming and
// rejected arguments.
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace vexa::test;

using DataFn = int (Cvexapcmchange::*)(unsigned char*, int, int, int);

struct Design {
    int order, f1, f2, rate, scale = 1;
};

// `in` filtered in one call by a freshly set-up object.
Bytes filtered(DataFn fn, Design d, Bytes in, int channels = 1, int bits = 16) {
    Cvexapcmchange pcm;
    pcm.set_filter(d.order, d.f1, d.f2, d.rate, d.scale);
    (pcm.*fn)(in.data(), static_cast<int>(in.size()), channels, bits);
    return in;
}

double gain_db(DataFn fn, Design d, double freq) {
    const int frames = d.rate;
    const Bytes in = sine(freq, d.rate, frames, 1, 16, 10000.0);
    const Bytes out = filtered(fn, d, in);
    return db(rms(out, 1, 16, 0, frames / 2) / rms(in, 1, 16, 0, frames / 2));
}

TEST(PassFilter, Response) {
    struct Case {
        const char* name;
        DataFn fn;
        int order, f1, f2;
        double freq, min_db, max_db;
    } cases[] = {
        // One section rolls off 6 dB per octave, two 12 dB.
        {"high-pass 1 kHz, 100 Hz", &Cvexapcmchange::highpass_data, 2, 1000, 0, 100.0, -45.0, -35.0},
        {"high-pass 1 kHz, 10 kHz", &Cvexapcmchange::highpass_data, 2, 1000, 0, 10000.0, -1.0, 2.0},  // the discrete form lifts high frequencies slightly
        {"high-pass order 1, 250 Hz", &Cvexapcmchange::highpass_data, 1, 1000, 0, 250.0, -14.0, -10.0},
        {"low-pass 1 kHz, 100 Hz", &Cvexapcmchange::lowpass_data, 2, 1000, 0, 100.0, -1.0, 0.5},
        {"low-pass 1 kHz, 10 kHz", &Cvexapcmchange::lowpass_data, 2, 1000, 0, 10000.0, -45.0, -30.0},
        {"band 300..3000, 50 Hz", &Cvexapcmchange::bandfilter_data, 2, 300, 3000, 50.0, -40.0, -25.0},
        {"band 300..3000, 1 kHz", &Cvexapcmchange::bandfilter_data, 2, 300, 3000, 1000.0, -3.0, 0.5},
        {"band 300..3000, 12 kHz", &Cvexapcmchange::bandfilter_data, 2, 300, 3000, 12000.0, -40.0, -15.0},
    };
    for (const Case& k : cases) {
        const double g = gain_db(k.fn, {k.order, k.f1, k.f2, 44100}, k.freq);
        std::printf("    %-28s %+7.2f dB\n", k.name, g);
        EXPECT_GE(g, k.min_db) << k.name;
        EXPECT_LE(g, k.max_db) << k.name;
    }
}

TEST(PassFilter, DcDecaysThroughHighPassAndPassesLowPass) {
    const Bytes dc = s16_buffer(std::vector<int>(8000, 12000));
    EXPECT_EQ(s16_at(filtered(&Cvexapcmchange::highpass_data, {3, 500, 0, 8000}, dc), 7999), 0);
    EXPECT_NEAR(s16_at(filtered(&Cvexapcmchange::lowpass_data, {3, 500, 0, 8000}, dc), 7999), 12000, 1);
}

// With order 0 no section runs: only the format round trip is left, which
// is exact for both sample formats.
TEST(PassFilter, OrderZeroLeavesSamplesUnchanged) {
    Bytes all8(256);
    for (int i = 0; i < 256; ++i) all8[i] = static_cast<unsigned char>(i);
    const Bytes noise = noise16(2000, 1, 32767);
    for (DataFn fn : {&Cvexapcmchange::bandfilter_data, &Cvexapcmchange::highpass_data,
                      &Cvexapcmchange::lowpass_data}) {
        EXPECT_EQ(filtered(fn, {0, 300, 3000, 44100}, noise, 2, 16), noise);
        EXPECT_EQ(filtered(fn, {0, 300, 3000, 44100}, all8, 1, 8), all8);
    }
}

// At or above a third of the rate the band filter skips its low-pass.
TEST(PassFilter, BandSkipsLowPassAtOrAboveAThirdOfTheRate) {
    const Bytes in = noise16(4000, 21, 8000);
    for (int f2 : {14699, 14700, 20000}) {
        const Design d{2, 300, f2, 44100};
        const bool same = filtered(&Cvexapcmchange::bandfilter_data, d, in) ==
                          filtered(&Cvexapcmchange::highpass_data, d, in);
        EXPECT_EQ(same, f2 >= 44100 / 3) << f2;
    }
}

// A full-scale step through the high-pass form gives about twice full scale:
// the result saturates at the sample range instead of keeping the low 16
// bits (which would turn the peak into a loud click of the opposite sign).
TEST(PassFilter, ResultsPastFullScaleSaturate) {
    std::vector<int> square(400);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 100) % 2 ? 32767 : -32768;
    for (DataFn fn : {&Cvexapcmchange::highpass_data, &Cvexapcmchange::bandfilter_data}) {
        Bytes b = s16_buffer(square);
        Cvexapcmchange pcm;
        pcm.set_filter(1, 20, 20000, 44100, 1);
        (pcm.*fn)(b.data(), static_cast<int>(b.size()), 1, 16);
        EXPECT_EQ(s16_at(b, 100), 32767);
        EXPECT_EQ(s16_at(b, 200), -32768);
        EXPECT_EQ(s16_at(b, 300), 32767);
    }
}

TEST(PassFilter, SplitCallsEqualOneCallAndChannelsAreIndependent) {
    const int frames = 30000;  // longer than one pass of the scratch area
    const Bytes in = noise16(frames * 2, 17);
    Bytes whole = in;
    Cvexapcmchange a;
    a.set_filter(4, 400, 4000, 44100, 1);
    a.bandfilter_data(whole.data(), static_cast<int>(whole.size()), 2, 16);

    Bytes pieces = in;
    Cvexapcmchange b;
    b.set_filter(4, 400, 4000, 44100, 1);
    for (size_t off = 0; off < pieces.size();) {
        const size_t n = std::min<size_t>(pieces.size() - off, 4 * 777);
        b.bandfilter_data(pieces.data() + off, static_cast<int>(n), 2, 16);
        off += n;
    }
    EXPECT_EQ(whole, pieces);

    Bytes right(frames * 2);
    for (int f = 0; f < frames; ++f) put_s16(right, f, s16_at(in, 2 * f + 1));
    Cvexapcmchange c;
    c.set_filter(4, 400, 4000, 44100, 1);
    c.bandfilter_data(right.data(), static_cast<int>(right.size()), 1, 16);
    for (int f = 0; f < frames; ++f) ASSERT_EQ(s16_at(right, f), s16_at(whole, 2 * f + 1)) << f;
}

// An order above the ten sections the banks hold runs ten sections.
TEST(PassFilter, OrderIsLimitedToTenSections) {
    const Bytes in = noise16(3000, 23);
    EXPECT_EQ(filtered(&Cvexapcmchange::highpass_data, {10, 700, 0, 44100}, in),
              filtered(&Cvexapcmchange::highpass_data, {1000, 700, 0, 44100}, in));
}

TEST(PassFilter, RejectedArgumentsChangeNothing) {
    Cvexapcmchange pcm;
    pcm.set_filter(2, 300, 3000, 8000, 1);
    const PassBank before = pcm.m_hp_bank;
    pcm.set_filter(2, 100, 3000, 0, 1);   // rate 0
    pcm.set_filter(2, 100, 3000, 8000, 0);  // scale 0
    EXPECT_EQ(pcm.m_f1, 300);
    EXPECT_EQ(pcm.m_hp_bank.decay, before.decay);

    const Bytes in = noise16(600, 29);
    for (int channels : {0, -1, 3}) {
        Bytes b = in;
        EXPECT_EQ(0, pcm.bandfilter_data(b.data(), static_cast<int>(b.size()), channels, 16));
        EXPECT_EQ(0, pcm.highpass_data(b.data(), static_cast<int>(b.size()), channels, 16));
        EXPECT_EQ(0, pcm.lowpass_data(b.data(), static_cast<int>(b.size()), channels, 16));
        EXPECT_EQ(b, in) << channels;
    }
    EXPECT_EQ(0, pcm.bandfilter_data(nullptr, 100, 1, 16));
    Bytes b = in;
    EXPECT_EQ(0, pcm.bandfilter_data(b.data(), -2, 1, 16));
    EXPECT_EQ(b, in);
}

// The scale argument only enters the stored time constant.
TEST(PassFilter, ScaleDoesNotChangeTheFilter) {
    const Bytes in = noise16(2000, 31);
    const Bytes one = filtered(&Cvexapcmchange::highpass_data, {3, 800, 0, 22050, 1}, in);
    const Bytes other = filtered(&Cvexapcmchange::highpass_data, {3, 800, 0, 22050, 250}, in);
    for (size_t i = 0; i < 2000; ++i) ASSERT_NEAR(s16_at(one, i), s16_at(other, i), 1) << i;
}

}  // namespace
