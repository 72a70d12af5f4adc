// The live display's pictures of one captured buffer, drawn into images:
// the waveform over a shaded background with a grid, for the main window's
// display area, and a bar spectrum of the first channel with a level bar,
// for the spectrum box in the window's top-left corner.
//
// PCM as captured: 8-bit samples unsigned (128 = silence), 16-bit samples
// signed little-endian, channels interleaved; lengths in bytes, sizes in
// pixels. Styles 1 to 4 choose the colours and the bar shapes; any other
// value draws as style 1.
//
// The spectrum's state keeps the names it has always had (g_fftBase,
// g_fftSize, g_spectrumHistory, ...), but lives in this object rather than
// in globals: only the display thread touches it. It persists from one
// recording to the next, as the transform length and the newest spectrum
// may carry over.
//
// Threads: one thread at a time uses an object. The images it returns are
// implicitly shared: a copy handed to another thread stays as it is while
// the renderer draws the next frame into a fresh image.
#ifndef VEXA_DISPLAY_LIVE_DISPLAY_RENDERER_H
#define VEXA_DISPLAY_LIVE_DISPLAY_RENDERER_H

#include "real_transform.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace vexa::display {

struct DisplayFormat {
    int32_t rate = 8000;         // Hz
    int32_t channels = 1;        // 1 or 2
    int32_t bits = 8;            // 8 or 16
    int32_t buffer_size = 3072;  // bytes per captured buffer, a whole number of frames
};

// Newest-first list of the last spectra, at most kHistoryLimit, each
// size() + 1 values (the transform's output and a trailing 0). Storage is
// made by reset(), so pushing allocates nothing.
class SpectrumHistory {
public:
    static constexpr int kHistoryLimit = 51;

    void reset(int32_t vector_size);    // empties the list; vectors of this many values
    double* push_front();               // a zeroed vector at the front; the oldest goes past the limit
    const double* newest() const;       // nullptr when empty
    int count() const { return count_; }
    int32_t vector_size() const { return vector_size_; }

private:
    std::vector<double> storage_;  // kHistoryLimit vectors in a ring
    int32_t vector_size_ = 0;
    int newest_ = 0;
    int count_ = 0;
};

class LiveDisplayRenderer {
public:
    // Set-up for one recording (the display thread's start): the waveform
    // geometry and decimation for `waveform_size`, and, above 2047 Hz, the
    // transform length and its plan. The spectrum box is sized on its first
    // frame from `spectrum_box`. Returns false, and draws nothing until the
    // next set-up, when the format is not 8 or 16 bits with 1 or 2
    // channels, the buffer holds no whole frame, or the waveform area is
    // narrower than 3 pixels or empty.
    bool begin_recording(const DisplayFormat& format, QSize waveform_size, QSize spectrum_box);

    // Draws one captured buffer of `length` bytes (at most the format's
    // buffer size are used; a shorter buffer is drawn with silence after
    // its end). The waveform is always drawn; the spectrum is computed when
    // the recording has one and drawn unless `paused` or no spectrum exists
    // yet.
    void render(const unsigned char* data, int32_t length, int style, bool paused);

    // The waveform picture, the size given to begin_recording.
    const QImage& waveform_image() const { return waveform_; }
    // The spectrum picture, spectrum_box_size() large; a null image until
    // the first spectrum is drawn in this recording.
    const QImage& spectrum_image() const { return spectrum_; }
    // Whether the last render() drew the spectrum (not paused, one exists).
    bool spectrum_drawn() const { return spectrum_drawn_; }
    // The size the window gives the spectrum box once the first spectrum
    // of the recording is drawn: one column per bar and the box's height.
    // Invalid before.
    QSize spectrum_box_size() const;

    // Whether this recording has a transform (a rate above 2047 Hz and a
    // length, chosen now or kept from an earlier recording).
    bool has_spectrum() const { return spectrum_on_; }
    int32_t fft_base() const { return g_fftBase; }
    int32_t fft_divisor() const { return g_fftDivisor; }
    int32_t fft_size() const { return g_fftSize; }
    int32_t bar_width() const { return g_barWidth; }
    int32_t bar_count() const { return g_barCount; }
    int32_t spec_height() const { return g_specHeight; }
    int32_t spec_bins() const { return g_specBins; }
    const SpectrumHistory& spectrum_history() const { return g_spectrumHistory; }
    // The loudest level of this recording's frames; -1 before the first.
    int64_t peak_level() const { return peak_; }
    // The level of the last drawn spectrum and the length of its bar.
    int64_t last_level() const { return last_level_; }
    int64_t level_bar_length() const { return level_bar_length_; }

    // The waveform's decimation: one byte per point (128 = silence), the
    // number of samples averaged into each, and the pixels between points.
    const std::vector<uint8_t>& points() const { return points_; }
    int32_t samples_per_point() const { return samples_per_point_; }
    int32_t x_advance() const { return x_advance_; }

private:
    void draw_waveform(int style);
    void decimate();
    void compute_spectra(const unsigned char* data, int32_t length);
    void draw_spectrum(int style);

    // Recording (the thread start's locals).
    bool ready_ = false;
    DisplayFormat format_;
    QSize spectrum_box_;
    int32_t height_ = 0;  // H
    int32_t grid_width_ = 0;  // w: the grid's width, two less than the area's
    int32_t samples_ = 0;  // samples per buffer, all channels counted
    float scale_ = 0.0f;   // rows per sample step
    int32_t samples_per_point_ = 1;
    int32_t x_advance_ = 1;
    std::vector<unsigned char> slot_copy_;
    std::vector<uint8_t> points_;
    std::vector<double> channel_input_;  // the first channel of a buffer, scaled to -1..1
    bool spectrum_on_ = false;
    bool first_spectrum_ = true;
    int32_t spectrum_width_ = 0;  // W: the box's width before the first frame resized it
    int64_t peak_ = -1;
    int64_t last_level_ = 0;
    int64_t level_bar_length_ = 0;

    // Spectrum state kept between recordings.
    int32_t g_fftBase = 0;
    int32_t g_fftDivisor = 0;
    int32_t g_fftSize = 0;
    std::optional<RealTransform> transform_;  // the plan for g_fftSize; none without a spectrum
    SpectrumHistory g_spectrumHistory;
    int32_t g_barWidth = 1;
    int32_t g_barCount = 0;
    int32_t g_specHeight = 0;
    int32_t g_specBins = 0;

    QImage waveform_;
    QImage spectrum_;
    bool spectrum_drawn_ = false;
};

}  // namespace vexa::display

#endif
