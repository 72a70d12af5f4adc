// vexapcmchange: the audio-processing library. One exported class,
// Cvexapcmchange, owns all state: the two resonant noise filters, two banks of
// first-order pass filters, a streaming sample-rate converter and stateless PCM
// format conversions.
//
// Conventions for every buffer function:
//   - PCM is interleaved by channel; a frame is one sample of every channel.
//   - 8-bit samples are unsigned with 128 as silence; 16-bit samples are
//     signed little-endian. `bytes` always counts bytes, never samples.
//   - Rates are in Hz, cut-offs in Hz, resonance in 0..1.
//   - Filter calls return 0 and filter in place; a call they cannot serve
//     (null buffer, no bytes, a channel count outside the filter's slots)
//     leaves the buffer untouched.
//   - Conversions return the bytes they wrote, or -1 for arguments they
//     reject (unsupported format, null buffer).
//
// Threading: an object takes no locks. Use one object from one thread at a
// time, or, as the recorder does, set a filter up before the thread that runs
// its data calls starts using it.
#ifndef VEXAPCMCHANGE_H
#define VEXAPCMCHANGE_H

#include <cstdint>
#include <cstdio>

#if defined(VEXAPCMCHANGE_BUILDING)
#define VEXAPCMCHANGE_API __attribute__((visibility("default")))
#else
#define VEXAPCMCHANGE_API
#endif

// Design parameters of the sample-rate converter's filter. A value of 0 (or the
// largest finite double for wspan, woffs and delay) asks the design to choose.
struct Fspec_T {
    double* ext_coef = nullptr;  // optional external coefficients (unused)
    double* ext_aux = nullptr;   // optional external auxiliary data (unused)
    int32_t phases = 0;          // interpolation factor: number of sub-filters
    double delay = 0.0;          // result: filter delay, in interpolated samples
    double cutoff = 0.0;         // fraction of the interpolated rate, before / phases
    double gain = 0.0;           // pass-band gain
    double alpha = 0.0;          // Kaiser window parameter
    int32_t ncof = 0;            // prototype coefficient count
    double wspan = 0.0;          // window span
    double woffs = 0.0;          // window offset
};

// Polyphase filter: `phases` + 1 coefficient rows; row `phases` repeats row 0
// one input sample later.
struct Fpoly_T {
    float** h = nullptr;     // phases + 1 row pointers
    int32_t* offs = nullptr; // leading zero coefficients skipped per phase
    int32_t* ncof = nullptr; // coefficients kept per phase
    int32_t ncmax = 0;       // longest row
    int32_t phases = 0;
};

// A time in input samples: ti + (nf + df) / dn.
struct Tval_T {
    int32_t ti = 0;    // integer part
    int32_t nf = 0;    // numerator of the fraction, 0 .. dn - 1
    double df = 0.0;   // residual fraction of one 1/dn step, 0 .. below 1
    int32_t dn = 1;    // denominator
};

// One bank of up to 10 cascaded first-order sections. Element index for the
// three arrays: channel slot + 2 * form + 4 * section, form 0 being the
// high-pass form and form 1 the low-pass form.
struct PassBank {
    double state[40] = {};
    double previous[40] = {};
    double order = 0.0;           // number of sections, 0..10
    double gain = 1.0;
    double scale = 1000.0;
    double time_constant = 0.0;   // stored for reference; the recursion uses decay
    double step = 0.001;
    double decay = 0.0;           // 2 pi f / rate, times 1000
    double spare[40] = {};        // cleared with the others, not read
};

class VEXAPCMCHANGE_API Cvexapcmchange {
public:
    Cvexapcmchange();
    virtual ~Cvexapcmchange();

    Cvexapcmchange(const Cvexapcmchange&) = delete;
    Cvexapcmchange& operator=(const Cvexapcmchange&) = delete;

    // --- Noise filters: resonant second-order low-pass (cuts above freq_hz)
    // and high-pass (cuts below freq_hz), three channel slots each. Set-up
    // designs the filter and restarts slots 0..channels-1 from silence; it
    // changes nothing when rate <= 0 or channels is outside 1..3.
    int set_low_filter(int freq_hz, float resonance, int rate, int channels);
    int set_high_filter(int freq_hz, float resonance, int rate, int channels);
    // Filter `count` samples of one channel, on the 16-bit scale, in place.
    int low_data(float* samples, int count, int channel);
    int high_data(float* samples, int count, int channel);
    // Filter a whole PCM buffer in place; bits > 8 means 16-bit samples.
    // State carries over between calls: consecutive buffers are filtered as
    // one signal. Bytes that do not form a whole frame stay untouched.
    int low_filter_data(unsigned char* data, int bytes, int channels, int bits);
    int high_filter_data(unsigned char* data, int bytes, int channels, int bits);

    // --- Pass filters: cascades of `order` (0..10) first-order sections,
    // m_hp_bank at f1_hz, m_lp_bank at f2_hz, two channel slots. Set-up
    // changes nothing when rate <= 0 or scale == 0.
    int set_filter(int order, int f1_hz, int f2_hz, int rate, int scale);
    // High-pass at f1, then low-pass at f2 unless f2 >= rate / 3.
    int bandfilter_data(unsigned char* data, int bytes, int channels, int bits);
    int highpass_data(unsigned char* data, int bytes, int channels, int bits);  // at f1
    int lowpass_data(unsigned char* data, int bytes, int channels, int bits);   // at f1

    // --- Sample-rate converter. ratio = output rate / input rate.
    // pcm_init designs the filter and allocates every buffer; it returns a
    // suggested output buffer size in bytes, or 0 when it cannot serve the
    // request (ratio not finite and positive, or below about 1/120; channels
    // not 1 or 2; bits not 8 or 16). Calling it again restarts the stream.
    // `offset` (input samples) is the input time of the first output.
    int pcm_init(double ratio, int offset, int channels, int bits);
    // Appends in_bytes of input (whole samples; bytes past the FIFO's free
    // space, m_fifo_size - m_fifo_fill samples, are dropped) and writes as
    // many whole output blocks as the input and out_capacity allow. Returns
    // the bytes written; 0 until enough input has gathered. A block that does
    // not fit into out_capacity waits for the next call, nothing is lost.
    // Call again with no input to collect further blocks. With full_blocks
    // false, each block of one call is half as long as the one before.
    // Input before the stream's start counts as silence (128 for 8-bit
    // input). Output from 16-bit input is truncated toward zero; output from
    // 8-bit input is rounded to the nearest 8-bit step, so silence and
    // constants keep their values. A stereo-to-mono output mixes each pair
    // by the rule of pcm_combine. Allocates nothing.
    int pcm_change(unsigned char* in, int in_bytes, unsigned char* out, int out_capacity,
                   bool full_blocks);
    void pcm_setbit(int bits);     // output bits, 8 or 16 (other values are ignored)
    void pcm_setch(int channels);  // output channels, 1 or 2 (other values are ignored)
    int pcm_close();               // releases the converter's buffers; always 0

    // Design and run-time steps of the converter, public for inspection.
    void RSintFilt(double ratio, double offset, Fspec_T* spec, Fpoly_T* poly, double* delay,
                   FILE* info);
    void RS_parFilt(double ratio, double offset, const Fspec_T* in, Fspec_T* out);
    void RSKaiserLPF(float* h, int n, double cutoff, double alpha, double gain, double offs,
                     double span);
    void RS_polyphase(const float* h, int n, int phases, Fpoly_T* poly);
    void RSratio(double ratio, int phases, long* ns, double* ds, long ns_max, long ds_max,
                 FILE* info);
    void MSratio(double value, long* num, long* den, double tol, long num_max, long den_max);
    void RSexpTime(double t, long dn, Tval_T* out);
    void RSincTime(Tval_T* t, double step);
    void RSinterp(const float* x, int nx, float* y, int ny, double step, const Tval_T* t,
                  const Fpoly_T* poly);
    static float RS_conv(const float* x, const float* h, int n);
    int RSrefresh(long start, float* x, int n);
    double RSKalphaXatt(double alpha);
    double RSKattenXalpha(double atten_db);
    double RSKalphaXD(double alpha);
    double FIxKaiser(double x, double alpha);
    double FNbessI0(double x);
    double FNsinc(double x);
    long FNgcd(long a, long b);
    int MSiCeil(int n, int m);
    float** MAfAllocMat(int rows, int cols);
    void VRfShift(float* x, int n, int k);

    // --- Stateless PCM conversions.
    int pcm_bitchange(unsigned char* src, unsigned char* dst, int bytes, int from_bits,
                      int to_bits);
    int pcm_chchange(unsigned char* src, unsigned char* dst, int bytes, int from_ch, int to_ch,
                     int bits);
    int pcm_getch(unsigned char* src, unsigned char* dst, int bytes, int channels, int channel,
                  int bits);
    // Mixes b into a; the result is in a.
    int pcm_combine(unsigned char* a, unsigned char* b, int bytes, int bits);

    // --- C-heap helpers used by the converter.
    void* UTmalloc(int size);
    void* UTrealloc(void* p, int size);
    void UTfree(void* p);

    // The object's state, in declaration order. Read it for inspection;
    // change it only through the member functions above.
    Fspec_T m_spec;
    PassBank m_hp_bank;
    PassBank m_lp_bank;
    Fpoly_T m_poly;
    double m_delay = 0.0;
    double m_t0 = 0.0;
    int32_t m_win_start = 0;
    int32_t m_win_end = 0;
    float* m_frame_mem = nullptr;
    float* m_in_frame = nullptr;
    float* m_out_frame = nullptr;
    float* m_ch_in = nullptr;
    float* m_ch_out = nullptr;
    Tval_T m_time;
    double m_step = 0.0;
    int32_t m_foff = 0;
    int32_t m_in_block = 0;
    int32_t m_out_block = 0;
    int32_t m_step_den = 0;
    float* m_fifo = nullptr;
    int32_t m_fifo_fill = 0;
    int32_t m_fifo_size = 0;
    int32_t m_in_ch = 0;
    int32_t m_in_bits = 0;
    int32_t m_out_ch = 0;
    int32_t m_out_bits = 0;
    int32_t m_f2 = 0;
    int32_t m_f1 = 0;
    int32_t m_rate = 0;
    float m_lo_b[3][3] = {};
    float m_lo_a[3][2] = {};
    float m_lo_x[3][3] = {};
    float m_lo_y[3][2] = {};
    float m_hi_b[3][3] = {};
    float m_hi_a[3][2] = {};
    float m_hi_x[3][3] = {};
    float m_hi_y[3][2] = {};

private:
    void interpolate_frame(int nout);

    // Offset of the first held sample in m_fifo: consumed input is skipped
    // rather than moved, and the rest moves to the front only when an append
    // needs the room.
    int32_t m_fifo_head = 0;

    // Converter caches behind the state above, built by pcm_init and released
    // by pcm_close. Every row of m_poly as doubles in reverse order, each tap
    // repeated once per channel, so that pcm_change runs its inner loop
    // forward over taps and interleaved samples, vectorised.
    double* m_taps_rev = nullptr;
    // The input frame as doubles for that loop, converted once per block;
    // m_frame_wide points past the headroom at the block's start.
    double* m_frame_wide_mem = nullptr;
    double* m_frame_wide = nullptr;
};

#endif  // VEXAPCMCHANGE_H
