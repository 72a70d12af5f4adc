// Sample-rate converter: design values, numeric helpers, streaming,
// the output stage, alignment and measured quality.
#include "interp_kernel.h"
#include "signal.h"
#include "vexapcmchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace {

using namespace vexa::test;

constexpr double kPi = 3.141592653589793;

// Feeds `in` in chunks of the given byte sizes (cycled), collecting every
// byte the converter writes. Each chunk is limited to what the FIFO can take,
// so nothing is dropped.
Bytes convert(Cvexapcmchange& pcm, const Bytes& in, std::vector<int> chunks = {65536},
              bool full_blocks = true, int capacity = 1 << 20) {
    Bytes out;
    Bytes buffer(static_cast<size_t>(capacity));
    const int width = pcm.m_in_bits <= 8 ? 1 : 2;
    size_t off = 0;
    for (size_t i = 0; off < in.size(); ++i) {
        const int room = (pcm.m_fifo_size - pcm.m_fifo_fill) * width;
        const int n = static_cast<int>(std::min<size_t>({in.size() - off, static_cast<size_t>(chunks[i % chunks.size()]),
                                                         static_cast<size_t>(room)}));
        int got = pcm.pcm_change(const_cast<unsigned char*>(in.data() + off), n, buffer.data(), capacity, full_blocks);
        off += static_cast<size_t>(n);
        while (got > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            got = pcm.pcm_change(nullptr, 0, buffer.data(), capacity, full_blocks);
        }
    }
    return out;
}

std::vector<double> s16_values(const Bytes& b, int channels, int channel) {
    std::vector<double> v(b.size() / 2 / channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = s16_at(b, i * channels + channel);
    return v;
}

// Least-squares fit of a sine of known frequency: amplitude, phase and the
// residual's level relative to the fitted sine (THD+N), over [from, to).
struct Fit {
    double amplitude, phase, thdn_db;
};

Fit fit_sine(const std::vector<double>& x, double freq, double rate, size_t from, size_t to) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * freq * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;  // sine weight
    const double b = (xc * ss - xs * sc) / det;  // cosine weight
    double res = 0, sig = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * freq * static_cast<double>(i) / rate;
        const double model = a * std::sin(w) + b * std::cos(w);
        res += (x[i] - model) * (x[i] - model);
        sig += model * model;
    }
    return {std::hypot(a, b), std::atan2(b, a), 10 * std::log10(res / sig)};
}

// ------------------------------------------------------------ design

TEST(ConverterDesign, ValuesForCommonRatios) {
    struct Case {
        double ratio;
        int phases;
        double cutoff, step;  // step in input samples per output sample
    } cases[] = {
        {1.0, 1, 0.5, 1.0},
        {2.0, 2, 0.5, 0.5},      // 22050 -> 44100
        {0.5, 1, 0.25, 2.0},     // 44100 -> 22050
        {160.0 / 147.0, 24, 0.5, 147.0 / 160.0},  // 44100 -> 48000: numerator 160 limited to 24
        {147.0 / 160.0, 24, 0.5 * 147.0 / 160.0, 160.0 / 147.0},
        {8000.0 / 44100.0, 24, 0.5 * 8000.0 / 44100.0, 44100.0 / 8000.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ratio);
        Cvexapcmchange pcm;
        ASSERT_GT(pcm.pcm_init(k.ratio, 0, 2, 16), 0);
        EXPECT_EQ(pcm.m_spec.phases, k.phases);
        EXPECT_EQ(pcm.m_poly.phases, k.phases);
        EXPECT_DOUBLE_EQ(pcm.m_spec.cutoff, k.cutoff);
        EXPECT_NEAR(pcm.m_step / pcm.m_step_den, k.step, 1e-12);
        // The time grid contains the grid of filter phases.
        EXPECT_EQ(pcm.m_step_den % k.phases, 0);
        EXPECT_EQ(pcm.m_foff, pcm.m_poly.ncmax - 1);
        EXPECT_EQ(pcm.m_in_block + pcm.m_out_block, 8192);
        pcm.pcm_close();
    }
}

TEST(ConverterDesign, RatioOneIsASingleUnitCoefficient) {
    Cvexapcmchange pcm;
    const int suggested16 = pcm.pcm_init(1.0, 0, 1, 16);
    EXPECT_EQ(suggested16, pcm.m_out_block * 4);
    EXPECT_EQ(pcm.m_poly.ncmax, 1);
    EXPECT_EQ(pcm.m_poly.h[0][0], 1.0f);
    EXPECT_EQ(pcm.m_delay, 0.0);
    EXPECT_EQ(pcm.m_foff, 0);
    const int suggested8 = pcm.pcm_init(1.0, 0, 1, 8);
    EXPECT_EQ(suggested8, pcm.m_out_block * 2);
}

TEST(ConverterDesign, PolyphaseRowsSplitThePrototype) {
    Cvexapcmchange pcm;
    const int n = 23, phases = 4;
    std::vector<float> h(n);
    for (int i = 0; i < n; ++i) h[i] = (i % phases == 3 && i < 12) ? 0.0f : static_cast<float>(i + 1);
    Fpoly_T poly;
    pcm.RS_polyphase(h.data(), n, phases, &poly);
    ASSERT_EQ(poly.phases, phases);
    // Phase 3 holds h[3], h[7], h[11], h[15], h[19]: two leading zeros dropped.
    EXPECT_EQ(poly.offs[3], 3);
    EXPECT_EQ(poly.ncof[3], 2);
    EXPECT_EQ(poly.h[3][0], 16.0f);
    EXPECT_EQ(poly.ncof[0], 6);  // h[0], h[4], ..., h[20]
    EXPECT_EQ(poly.ncmax, 6);
    EXPECT_EQ(poly.h[phases], poly.h[0]);
    EXPECT_EQ(poly.offs[phases], poly.offs[0] - 1);
    EXPECT_EQ(poly.ncof[phases], poly.ncof[0]);
    pcm.UTfree(poly.h[0]);
    pcm.UTfree(poly.h);
    pcm.UTfree(poly.offs);
    pcm.UTfree(poly.ncof);
}

TEST(ConverterDesign, RejectsRatiosAndFormatsItCannotServe) {
    Cvexapcmchange pcm;
    for (double ratio : {0.0, -1.0, double(NAN), double(INFINITY), 0.005}) EXPECT_EQ(pcm.pcm_init(ratio, 0, 1, 16), 0) << ratio;
    EXPECT_EQ(pcm.pcm_init(1.0, 0, 3, 16), 0);
    EXPECT_EQ(pcm.pcm_init(1.0, 0, 1, 12), 0);
    unsigned char in[64] = {}, out[64];
    EXPECT_EQ(pcm.pcm_change(in, 64, out, 64, true), 0);  // not initialised: nothing happens
}

// ------------------------------------------------------------ numeric helpers

TEST(ConverterMath, BestRationalApproximations) {
    struct Case {
        double value;
        long num_max, den_max, num, den;
    } cases[] = {
        {kPi, 1000, 1000, 355, 113},
        {kPi, 1000, 100, 311, 99},  // a semiconvergent beats 22/7
        {kPi, 100, 10, 22, 7},
        {kPi, 10, 10, 3, 1},  // 10/3 is no closer than 3/1
        {std::sqrt(2.0), 1000, 100, 140, 99},  // a hair closer than the convergent 99/70
        {std::sqrt(2.0), 1000, 80, 99, 70},
        {0.75, 1000, 1000, 3, 4},
        {-0.5, 1000, 1000, -1, 2},
        {160.0 / 147.0, 2147483647, 2147483647, 160, 147},
        {2.0, 2147483647, 2147483647, 2, 1},
        {1e6, 1000, 1000, 1000, 1},
    };
    Cvexapcmchange pcm;
    for (const Case& k : cases) {
        long num = 0, den = 0;
        pcm.MSratio(k.value, &num, &den, 0.0, k.num_max, k.den_max);
        EXPECT_EQ(num, k.num) << k.value << " within " << k.num_max << "/" << k.den_max;
        EXPECT_EQ(den, k.den) << k.value << " within " << k.num_max << "/" << k.den_max;
    }
}

TEST(ConverterMath, BesselAndKaiserRelations) {
    Cvexapcmchange pcm;
    EXPECT_DOUBLE_EQ(pcm.FNbessI0(0.0), 1.0);
    EXPECT_NEAR(pcm.FNbessI0(1.0), 1.2660658777520082, 1e-14);
    EXPECT_NEAR(pcm.FNbessI0(5.0), 27.239871823604442, 1e-11);
    EXPECT_NEAR(pcm.FNbessI0(10.0), 2815.716628466254, 1e-9);

    EXPECT_EQ(pcm.RSKattenXalpha(21.0), 0.0);
    EXPECT_NEAR(pcm.RSKattenXalpha(30.0), 0.5842 * std::pow(9.0, 0.4) + 0.07886 * 9.0, 1e-15);
    EXPECT_NEAR(pcm.RSKattenXalpha(80.0), 7.85726, 1e-12);
    EXPECT_NEAR(pcm.RSKalphaXatt(7.85726), 80.0, 1e-9);
    EXPECT_NEAR(pcm.RSKalphaXatt(-7.85726), 80.0, 1e-9);
    EXPECT_NEAR(pcm.RSKalphaXatt(pcm.RSKattenXalpha(30.0)), 30.0, 0.001);  // bisection
    EXPECT_NEAR(pcm.RSKalphaXD(7.85726), 5.0174, 1e-4);

    EXPECT_EQ(pcm.FIxKaiser(1.5, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(pcm.FIxKaiser(0.0, 5.0), 1.0);
    EXPECT_NEAR(pcm.FIxKaiser(1.0, 5.0), 1.0 / 27.239871823604442, 1e-12);
    EXPECT_EQ(pcm.FNsinc(0.0), 1.0);
    EXPECT_EQ(pcm.FNsinc(3.0), 0.0);
    EXPECT_NEAR(pcm.FNsinc(0.5), 2.0 / kPi, 1e-15);
    EXPECT_NEAR(pcm.FNsinc(-2.5), 2.0 / (5.0 * kPi), 1e-15);
}

TEST(ConverterMath, IntegerAndVectorHelpers) {
    Cvexapcmchange pcm;
    EXPECT_EQ(pcm.FNgcd(12, -18), 6);
    EXPECT_EQ(pcm.FNgcd(-7, 0), 7);
    struct {
        int n, m, ceil;
    } ceils[] = {{7, 2, 4}, {-7, 2, -3}, {7, -2, -3}, {-7, -2, 4}, {8, 2, 4}, {0, 5, 0}};
    for (auto& k : ceils) EXPECT_EQ(pcm.MSiCeil(k.n, k.m), k.ceil) << k.n << "/" << k.m;
    float v[6] = {0, 1, 2, 3, 4, 5};
    pcm.VRfShift(v, 4, 2);
    EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{2, 3, 4, 5, 4, 5}));
    pcm.VRfShift(v, 3, -3);
    EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{2, 3, 4, 2, 3, 4}));
}

TEST(ConverterMath, TimeValues) {
    Cvexapcmchange pcm;
    Tval_T t;
    pcm.RSexpTime(3.25, 8, &t);
    EXPECT_EQ(t.ti, 3);
    EXPECT_EQ(t.nf, 2);
    EXPECT_EQ(t.df, 0.0);
    pcm.RSincTime(&t, 13.0);  // + 13/8 input samples
    EXPECT_EQ(t.ti, 4);
    EXPECT_EQ(t.nf, 7);
    pcm.RSincTime(&t, 2.5);  // a fractional step keeps the residue in df
    EXPECT_EQ(t.ti, 5);
    EXPECT_EQ(t.nf, 1);
    EXPECT_DOUBLE_EQ(t.df, 0.5);
    pcm.RSexpTime(1.999999999999, 4, &t);  // a hair below a whole step rounds up
    EXPECT_EQ(t.ti, 2);
    EXPECT_EQ(t.nf, 0);
    EXPECT_EQ(t.df, 0.0);
}

// ------------------------------------------------------------ streaming

TEST(ConverterStream, RatioOneCopiesTheInput) {
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " channel(s)");
            Bytes in = bits == 16 ? noise16(40000 * channels, 3, 32767) : Bytes(40000 * channels);
            if (bits == 8)
                for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7919 % 256);
            Cvexapcmchange pcm;
            pcm.pcm_init(1.0, 0, channels, bits);
            const Bytes out = convert(pcm, in, {1000, 4, 77776, 4096});
            ASSERT_GT(out.size(), in.size() / 2);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
        }
    }
}

// One big block and irregular small blocks give the same output.
TEST(ConverterStream, ChunkingDoesNotChangeTheOutput) {
    const Bytes in = sine(1000.0, 44100, 100000, 2, 16, 16000.0);
    Cvexapcmchange a, b;
    a.pcm_init(160.0 / 147.0, 0, 2, 16);
    b.pcm_init(160.0 / 147.0, 0, 2, 16);
    const Bytes whole = convert(a, in, {400000});
    const Bytes pieces = convert(b, in, {2, 1000, 12346, 4, 40000});  // whole samples, any frame split
    ASSERT_GT(whole.size(), in.size());
    EXPECT_EQ(whole, pieces);
}

TEST(ConverterStream, FirstCallWithTooLittleInputKeepsIt) {
    Cvexapcmchange pcm;
    pcm.pcm_init(2.0, 0, 2, 16);
    Bytes in = noise16(200, 5);
    Bytes out(1 << 16);
    EXPECT_EQ(pcm.pcm_change(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), true), 0);
    EXPECT_EQ(pcm.m_fifo_fill, 200);
    EXPECT_EQ(pcm.m_fifo[199], static_cast<float>(s16_at(in, 199)));
}

// Without full blocks each block of one call is half the one before.
TEST(ConverterStream, PartialBlocksHalveWithinOneCall) {
    Cvexapcmchange pcm;
    pcm.pcm_init(1.0, 0, 1, 16);
    const int block = pcm.m_out_block;  // 4095 frames at ratio 1
    Bytes in = noise16(30000, 9);
    Bytes out(1 << 18);
    const int got = pcm.pcm_change(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), false);
    int expected = 0;
    for (int n = block / 2; n >= 1; n /= 2) expected += n;
    EXPECT_EQ(got, 2 * expected);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, in.begin()));

    Cvexapcmchange full;
    full.pcm_init(1.0, 0, 1, 16);
    const int got_full = full.pcm_change(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), true);
    EXPECT_EQ(got_full % (2 * block), 0);
    EXPECT_GT(got_full, 0);
}

// A block that does not fit into the output space stays for the next call:
// nothing is lost however small the caller's buffer.
TEST(ConverterStream, SmallOutputBufferLosesNothing) {
    const Bytes in = noise16(60000, 13);
    Cvexapcmchange a, b;
    a.pcm_init(1.0, 0, 1, 16);
    b.pcm_init(1.0, 0, 1, 16);
    const Bytes roomy = convert(a, in, {8192});
    const int block_bytes = 2 * b.m_out_block;
    const Bytes tight = convert(b, in, {8192}, true, block_bytes);
    EXPECT_EQ(roomy, tight);
    EXPECT_GT(roomy.size(), in.size() / 2);
}

// The first output stands at time `offset`: a positive offset skips input
// (even more than the FIFO holds at once), a negative one starts with silence.
TEST(ConverterStream, OffsetSkipsOrDelaysTheInput) {
    std::vector<int> ramp(300000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int>(i % 60000) - 30000;
    const Bytes in = s16_buffer(ramp);
    for (int offset : {1000, 200000, -5, -20000}) {
        SCOPED_TRACE(offset);
        Cvexapcmchange pcm;
        pcm.pcm_init(1.0, offset, 1, 16);
        const Bytes out = convert(pcm, in, {50000});
        ASSERT_GT(out.size(), 20000u);
        for (size_t i = 0; i < 10000; ++i) {
            const long src = static_cast<long>(i) + offset;
            ASSERT_EQ(s16_at(out, i), src < 0 ? 0 : ramp[static_cast<size_t>(src)]) << "output " << i;
        }
    }
}

TEST(ConverterStream, InitTwiceAndCloseTwiceAreSafe) {
    Cvexapcmchange pcm;
    for (int i = 0; i < 3; ++i) {
        pcm.pcm_init(160.0 / 147.0, 0, 2, 16);
        pcm.pcm_init(0.5, 0, 1, 8);  // without pcm_close in between
        const Bytes out = convert(pcm, Bytes(50000, 128));
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(pcm.pcm_close(), 0);
        EXPECT_EQ(pcm.pcm_close(), 0);
    }
    pcm.pcm_init(2.0, 0, 2, 16);  // released by the destructor
}

// Stream positions are 32-bit: they are rebased on the way, so a stream
// longer than 2^31 samples (about 6 hours of 48 kHz stereo) keeps going. Fed
// 8-bit at ratio 1, the output must stay equal to the input past 2^24
// samples, where the first rebase happens.
TEST(ConverterStream, LongStreamKeepsItsPosition) {
    Cvexapcmchange pcm;
    pcm.pcm_init(1.0, 0, 1, 8);
    // A 251-byte cycle: the chunk size is a multiple of it, so every chunk is
    // the same and the expected output at position p is cycle[p % 251].
    Bytes cycle(251), chunk(251 * 256), out(1 << 17);
    for (int i = 0; i < 251; ++i) cycle[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = cycle[i % 251];
    const long long total = (1LL << 24) + (1LL << 20);
    long long fed = 0, produced = 0;
    while (fed < total) {
        int got = pcm.pcm_change(chunk.data(), static_cast<int>(chunk.size()), out.data(), static_cast<int>(out.size()), true);
        fed += static_cast<long long>(chunk.size());
        while (got > 0) {
            const size_t phase = static_cast<size_t>(produced % 251);
            for (int i = 0; i < got;) {  // compare against the cycle in runs
                const size_t at = (phase + static_cast<size_t>(i)) % 251;
                const int run = std::min(got - i, static_cast<int>(251 - at));
                if (std::memcmp(out.data() + i, cycle.data() + at, static_cast<size_t>(run)) != 0)
                    FAIL() << "output differs from the input near sample " << produced + i;
                i += run;
            }
            produced += got;
            got = pcm.pcm_change(nullptr, 0, out.data(), static_cast<int>(out.size()), true);
        }
    }
    EXPECT_GT(produced, 1LL << 24);
    EXPECT_LT(pcm.m_win_end, 1 << 24);  // rebased
}

// Every ratio the design accepts runs without leaving its frame.
TEST(ConverterStream, WideRangeOfRatiosRuns) {
    for (double ratio : {0.013, 0.05, 0.1, 0.25, 0.3333, 0.9, 1.0001, 1.5, 3.0, 7.0, 24.0, 100.0}) {
        SCOPED_TRACE(ratio);
        Cvexapcmchange pcm;
        ASSERT_GT(pcm.pcm_init(ratio, 0, 2, 16), 0);
        const Bytes out = convert(pcm, sine(440.0, 8000, 60000, 2, 16, 8000.0));
        EXPECT_GT(out.size(), static_cast<size_t>(60000 * 4 * ratio * 0.3));
    }
}

// pcm_change runs all channels at once on cached rows; it must give what
// RSinterp gives on each channel's frame, block after block (within one LSB:
// the additions run in another order before the output is truncated).
TEST(ConverterStream, MatchesRSinterpBlockByBlock) {
    for (int channels : {1, 2}) {
        for (double ratio : {160.0 / 147.0, 147.0 / 160.0, 2.0, 0.3, 5.5125}) {
            SCOPED_TRACE(testing::Message() << ratio << ", " << channels << " channel(s)");
            const int frames = 30000;
            const Bytes in = noise16(static_cast<size_t>(frames) * channels, 5, 30000);
            Cvexapcmchange pcm;
            pcm.pcm_init(ratio, 0, channels, 16);
            const Bytes out = convert(pcm, in, {8000});

            Cvexapcmchange ref;
            ref.pcm_init(ratio, 0, channels, 16);
            Tval_T t = ref.m_time;
            const int nout = ref.m_out_block;
            const int nin = static_cast<int>((nout - 1) * ref.m_step / ref.m_step_den) + ref.m_foff + 3;
            std::vector<float> frame(static_cast<size_t>(nin)), y(static_cast<size_t>(nout));
            size_t checked = 0;
            const size_t out_frames = out.size() / 2 / channels;
            ASSERT_GT(out_frames, static_cast<size_t>(nout));
            for (size_t first = 0; first < out_frames; first += static_cast<size_t>(nout)) {
                for (int ch = 0; ch < channels; ++ch) {
                    for (int k = 0; k < nin; ++k) {
                        const long i = t.ti - ref.m_foff + k;
                        frame[static_cast<size_t>(k)] =
                            i < 0 || i >= frames ? 0.0f : static_cast<float>(s16_at(in, static_cast<size_t>(i) * channels + ch));
                    }
                    ref.RSinterp(frame.data(), nin, y.data(), nout, ref.m_step, &t, &ref.m_poly);
                    for (int k = 0; k < nout && first + static_cast<size_t>(k) < out_frames; ++k) {
                        const int expected = std::clamp(static_cast<int>(y[static_cast<size_t>(k)]), -32768, 32767);
                        ASSERT_NEAR(s16_at(out, (first + static_cast<size_t>(k)) * channels + ch), expected, 1)
                            << "frame " << first + static_cast<size_t>(k) << " channel " << ch;
                        ++checked;
                    }
                }
                ref.RSincTime(&t, nout * ref.m_step);
            }
            EXPECT_EQ(checked, out_frames * channels);
        }
    }
}

// The vector kernel (where this processor has it) and the plain one give the
// same outputs but for rounding: products of float values are exact in
// double, only the order of the additions differs. Rows of unequal length
// and a fractional step take their own paths.
TEST(ConverterKernels, VectorAndPlainAgree) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> sample(-32768.0f, 32767.0f), tap(-0.5f, 1.0f);
    const int phases = 4;
    const int ncof[phases + 1] = {20, 17, 16, 9, 20};  // padded: 20, 20, 16, 12, 20
    for (int channels : {1, 2}) {
        for (double step : {7.0, 6.5}) {  // in 1/8 input samples
            SCOPED_TRACE(testing::Message() << channels << " channel(s), step " << step);
            std::vector<std::vector<double>> rows(phases);
            const double* row_ptr[phases + 1];
            int reach_back[phases + 1], length[phases + 1];
            for (int p = 0; p <= phases; ++p) {
                const int padded = vexa::pcm::round_up4(ncof[p]);
                if (p < phases) {
                    rows[p].assign(static_cast<size_t>(padded * channels), 0.0);
                    for (int j = (padded - ncof[p]) * channels; j < padded * channels; ++j) rows[p][j] = tap(gen);
                }
                row_ptr[p] = rows[p == phases ? 0 : p].data();
                reach_back[p] = (p == phases ? -1 : 0) + padded - 1;
                length[p] = padded * channels;
            }
            const int frames_in = 200, frames_out = 150;
            std::vector<double> x(static_cast<size_t>(frames_in * channels));
            for (double& v : x) v = sample(gen);
            vexa::pcm::InterpBlock block{};
            block.x = x.data();
            block.frames = frames_out;
            block.channels = channels;
            block.time = Tval_T{20, 1, 0.25, 8};
            block.step = step;
            block.phases = phases;
            block.rows = row_ptr;
            block.reach_back = reach_back;
            block.length = length;
            std::vector<float> fast(static_cast<size_t>(frames_out * channels)), plain(fast.size());
            block.y = fast.data();
            vexa::pcm::interpolate_block(block);
            block.y = plain.data();
            vexa::pcm::interpolate_block_plain(block);
            for (size_t i = 0; i < fast.size(); ++i)
                ASSERT_NEAR(fast[i], plain[i], 1e-6 * std::fabs(plain[i]) + 1e-3) << "value " << i;
        }
    }
}

// ------------------------------------------------------------ output stage

// With ratio 1 the converter is the identity, so its output stage must give
// exactly the library's own conversions: the channel change runs at 16 bits
// whenever either side is 16-bit.
TEST(ConverterOutput, FormatsMatchTheConversions) {
    const int frames = 20000;
    for (int in_bits : {8, 16}) {
        for (int in_ch : {1, 2}) {
            Bytes in = in_bits == 16 ? noise16(frames * in_ch, 17, 32767) : Bytes(frames * in_ch);
            if (in_bits == 8)
                for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
            for (int out_bits : {8, 16}) {
                for (int out_ch : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << in_bits << "/" << in_ch << " -> " << out_bits << "/" << out_ch);
                    Cvexapcmchange pcm;
                    pcm.pcm_init(1.0, 0, in_ch, in_bits);
                    pcm.pcm_setbit(out_bits);
                    pcm.pcm_setch(out_ch);
                    const Bytes out = convert(pcm, in);

                    Bytes wide(in.size() * 2 + 16), both(in.size() * 4 + 16);
                    int n = 0;
                    if (in_bits == 16 && out_bits == 8) {
                        n = pcm.pcm_chchange(in.data(), wide.data(), static_cast<int>(in.size()), in_ch, out_ch, 16);
                        n = pcm.pcm_bitchange(wide.data(), both.data(), n, 16, 8);
                    } else {
                        n = pcm.pcm_bitchange(in.data(), wide.data(), static_cast<int>(in.size()), in_bits, out_bits);
                        n = pcm.pcm_chchange(wide.data(), both.data(), n, in_ch, out_ch, out_bits);
                    }
                    ASSERT_GT(out.size(), static_cast<size_t>(n) / 2);
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), both.begin()));
                }
            }
        }
    }
}

// 8-bit samples stay unsigned inside the converter: what lies before the
// stream's start is 128, and the output rounds to the nearest 8-bit step, so
// a filter gain a hair off 1 cannot move a constant to its neighbour.
struct EightBitCase {
    int from, to;
};

// Index of the first byte from `from` on that is not `value`; b.size() if none.
size_t first_byte_not(const Bytes& b, size_t from, unsigned char value) {
    for (size_t i = from; i < b.size(); ++i)
        if (b[i] != value) return i;
    return b.size();
}

const EightBitCase kEightBitRates[] = {{8000, 48000}, {44100, 22050}, {44100, 48000},
                                       {48000, 44100}, {11025, 8000},  {22050, 44100}};

// Silence in is silence out from the very first output, in every output
// format.
TEST(ConverterEightBit, SilenceStaysSilentFromTheFirstOutput) {
    for (const EightBitCase& k : kEightBitRates) {
        for (int in_ch : {1, 2}) {
            for (int out_bits : {8, 16}) {
                for (int out_ch : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to << " Hz, " << in_ch << " -> "
                                                    << out_ch << " channel(s), 8 -> " << out_bits << " bits");
                    Cvexapcmchange pcm;
                    pcm.pcm_init(static_cast<double>(k.to) / k.from, 0, in_ch, 8);
                    pcm.pcm_setbit(out_bits);
                    pcm.pcm_setch(out_ch);
                    const Bytes out = convert(pcm, Bytes(static_cast<size_t>(k.from) * in_ch, 128));
                    ASSERT_GT(out.size(), static_cast<size_t>(k.to) / 2);
                    const size_t wrong = first_byte_not(out, 0, out_bits == 8 ? 128 : 0);
                    EXPECT_EQ(wrong, out.size()) << "byte value " << int(out[std::min(wrong, out.size() - 1)]);
                }
            }
        }
    }
}

// A constant rings only where the filter reaches back to the step from the
// silence before the stream: after that, every output is the constant.
TEST(ConverterEightBit, ConstantSettlesToItsOwnValue) {
    for (const EightBitCase& k : kEightBitRates) {
        for (int value : {200, 30, 255, 0}) {
            SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to << " Hz, constant " << value);
            const double ratio = static_cast<double>(k.to) / k.from;
            Cvexapcmchange pcm;
            pcm.pcm_init(ratio, 0, 2, 8);
            const Bytes out = convert(pcm, Bytes(static_cast<size_t>(k.from) * 2, static_cast<unsigned char>(value)));
            const size_t edge = static_cast<size_t>(std::ceil((pcm.m_poly.ncmax + 1) * ratio)) * 2;
            ASSERT_GT(out.size(), edge + static_cast<size_t>(k.to) / 2);
            const size_t wrong = first_byte_not(out, edge, static_cast<unsigned char>(value));
            EXPECT_EQ(wrong, out.size()) << "byte value " << int(out[std::min(wrong, out.size() - 1)]);
        }
    }
}

// The sinc overshoots a full-scale square wave: the peaks saturate instead of
// wrapping to the opposite sign.
TEST(ConverterOutput, OvershootSaturates) {
    std::vector<int> square(60000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 200) % 2 ? -32768 : 32767;
    Cvexapcmchange pcm;
    pcm.pcm_init(160.0 / 147.0, 0, 1, 16);
    const Bytes out = convert(pcm, s16_buffer(square));
    const double ratio = 160.0 / 147.0;
    int peak = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) {
        const double t = static_cast<double>(i) / ratio;  // input time of this output
        const double phase = std::fmod(t, 400.0);
        if (phase > 20 && phase < 180) {
            ASSERT_GT(s16_at(out, i), 0) << i;
            peak = std::max(peak, s16_at(out, i));
        }
        if (phase > 220 && phase < 380) {
            ASSERT_LT(s16_at(out, i), 0) << i;
        }
    }
    EXPECT_EQ(peak, 32767);
}

// ------------------------------------------------------------ quality

struct QualityCase {
    int from, to;
    double max_thdn_db;
};

void PrintTo(const QualityCase& k, std::ostream* os) { *os << k.from << " -> " << k.to << " Hz"; }

class ConverterQuality : public testing::TestWithParam<QualityCase> {};

// A -6 dBFS 1 kHz sine stays a clean sine at the new rate, at the same phase:
// output sample m is the input at time m / ratio.
TEST_P(ConverterQuality, SineStaysCleanAndAligned) {
    const QualityCase k = GetParam();
    const Bytes in = sine(1000.0, k.from, k.from * 2, 1, 16, 16384.0);
    Cvexapcmchange pcm;
    pcm.pcm_init(static_cast<double>(k.to) / k.from, 0, 1, 16);
    const std::vector<double> out = s16_values(convert(pcm, in), 1, 0);
    ASSERT_GT(out.size(), static_cast<size_t>(k.to));
    const Fit fit = fit_sine(out, 1000.0, k.to, k.to / 10, out.size() - k.to / 10);
    std::printf("    %d -> %d Hz: THD+N %.1f dB, level %.4f, phase %.2e rad\n", k.from, k.to, fit.thdn_db,
                fit.amplitude / 16384.0, fit.phase);
    EXPECT_LT(fit.thdn_db, k.max_thdn_db);
    EXPECT_NEAR(fit.amplitude, 16384.0, 16384.0 * 0.002);
    EXPECT_NEAR(fit.phase, 0.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConverterQuality,
                         // The output is truncated to 16 bits, which alone costs about
                         // -87 dB on a -6 dBFS sine. Upsampling far from a multiple of
                         // the 24 phases adds the error of interpolating between them.
                         testing::Values(QualityCase{44100, 48000, -87.0}, QualityCase{48000, 44100, -87.0},
                                         QualityCase{22050, 44100, -87.0}, QualityCase{44100, 22050, -87.0},
                                         QualityCase{8000, 44100, -84.0}, QualityCase{44100, 8000, -87.0}),
                         [](const testing::TestParamInfo<QualityCase>& param_info) {
                             return std::to_string(param_info.param.from) + "_to_" + std::to_string(param_info.param.to);
                         });

// Downsampling removes what lies above the new Nyquist frequency and keeps
// what lies below it.
TEST(ConverterQuality, DownsamplingRejectsTonesAboveTheNewNyquist) {
    struct Case {
        int from, to;
        double freq, min_db, max_db;
    } cases[] = {
        {48000, 44100, 23900.0, -HUGE_VAL, -70.0},
        {48000, 44100, 19000.0, -0.1, 0.1},
        {44100, 22050, 15000.0, -HUGE_VAL, -70.0},
        {44100, 22050, 5000.0, -0.1, 0.1},
        {44100, 8000, 6000.0, -HUGE_VAL, -70.0},
    };
    for (const Case& k : cases) {
        const Bytes in = sine(k.freq, k.from, k.from, 1, 16, 16384.0);
        Cvexapcmchange pcm;
        pcm.pcm_init(static_cast<double>(k.to) / k.from, 0, 1, 16);
        const Bytes out = convert(pcm, in);
        const int settle = k.to / 10;
        const double level = db(rms(out, 1, 16, 0, settle) / rms(in, 1, 16, 0, k.from / 10));
        std::printf("    %d -> %d Hz, %.0f Hz tone: %+.2f dB\n", k.from, k.to, k.freq, level);
        EXPECT_GE(level, k.min_db) << k.freq;
        EXPECT_LE(level, k.max_db) << k.freq;
    }
}

}  // namespace
