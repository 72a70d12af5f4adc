#include "live_display_renderer.h"

#include "bevel.h"
#include "shading.h"

#include <QColor>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vexa::display {

namespace {

using ui::thin_pen;

// The image to draw the next frame into: `image` itself when nobody else
// shares it, else a new one, so a frame already handed over never changes.
// Every frame covers its whole image, so the old pixels are never needed.
void make_fresh(QImage& image, QSize size) {
    if (image.size() != size || !image.isDetached()) image = QImage(size, QImage::Format_RGB32);
}

int16_t sample16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// A 16-bit sample as the waveform's byte: its high byte around 128 (the
// division truncates toward zero, as the point values always have).
int byte_of16(const unsigned char* p) { return sample16(p) / 256 + 128; }

constexpr double kScale8 = 0.00390625;               // 1 / 256
constexpr double kScale16 = 0.00003051850947599719;  // 1 / 32767
constexpr float kRowsPerStep = 0.003921569f;         // 1 / 255: H rows span the byte range

const QColor kSpectrumFill(32, 32, 255);
constexpr int kSpectrumColumns = 8; // spectrum background band width, also its grid step
constexpr int kGridStep = 10;       // waveform grid columns

}  // namespace

// --- SpectrumHistory

void SpectrumHistory::reset(int32_t vector_size) {
    vector_size_ = vector_size;
    storage_.assign(static_cast<size_t>(vector_size) * kHistoryLimit, 0.0);
    newest_ = 0;
    count_ = 0;
}

double* SpectrumHistory::push_front() {
    newest_ = (newest_ + kHistoryLimit - 1) % kHistoryLimit;
    count_ = std::min(count_ + 1, kHistoryLimit);
    double* v = storage_.data() + static_cast<size_t>(newest_) * static_cast<size_t>(vector_size_);
    std::fill_n(v, vector_size_, 0.0);
    return v;
}

const double* SpectrumHistory::newest() const {
    if (count_ == 0) return nullptr;
    return storage_.data() + static_cast<size_t>(newest_) * static_cast<size_t>(vector_size_);
}

// --- LiveDisplayRenderer

QSize LiveDisplayRenderer::spectrum_box_size() const {
    return first_spectrum_ ? QSize() : QSize(g_barCount, g_specHeight);
}

bool LiveDisplayRenderer::begin_recording(const DisplayFormat& format, QSize waveform_size, QSize spectrum_box) {
    ready_ = false;
    spectrum_on_ = false;
    first_spectrum_ = true;
    peak_ = -1;
    last_level_ = 0;
    level_bar_length_ = 0;
    spectrum_ = QImage();
    spectrum_drawn_ = false;

    const bool format_ok = (format.bits == 8 || format.bits == 16) && (format.channels == 1 || format.channels == 2);
    if (!format_ok || format.buffer_size < format.channels * format.bits / 8 || waveform_size.width() < 3 ||
        waveform_size.height() < 1)
        return false;

    format_ = format;
    spectrum_box_ = spectrum_box;
    height_ = waveform_size.height();
    grid_width_ = waveform_size.width() - 2;
    samples_ = format.bits <= 8 ? format.buffer_size : format.buffer_size / 2;
    scale_ = static_cast<float>(height_) * kRowsPerStep;

    // At most one point per pixel column: average U samples per point when
    // there are more samples than columns, else spread the points out.
    int32_t points = 0;
    if (samples_ > grid_width_) {
        points = grid_width_;
        samples_per_point_ = samples_ / grid_width_;
        x_advance_ = 1;
    } else {
        points = samples_;
        samples_per_point_ = 1;
        x_advance_ = grid_width_ / samples_;
    }
    slot_copy_.assign(static_cast<size_t>(format.buffer_size), 0);
    points_.assign(static_cast<size_t>(points), 128);
    const int32_t frame_bytes = format.channels * format.bits / 8;
    channel_input_.assign(static_cast<size_t>(format.buffer_size / frame_bytes), 0.0);
    waveform_ = QImage(waveform_size, QImage::Format_RGB32);
    waveform_.fill(Qt::black);

    if (format.rate > kLowestSpectrumRate) {
        const FftLength chosen = choose_fft_length(format.rate, {g_fftBase, g_fftDivisor, g_fftSize});
        g_fftBase = chosen.base;
        g_fftDivisor = chosen.divisor;
        g_fftSize = chosen.size;
        transform_.reset();
        if (g_fftSize > 0) {
            try {
                transform_.emplace(g_fftSize);
            } catch (const std::bad_alloc&) {
                transform_.reset();
            }
            // Spectra of another length say nothing about this recording,
            // and their bars would be read past their end.
            if (g_spectrumHistory.vector_size() != g_fftSize + 1) g_spectrumHistory.reset(g_fftSize + 1);
        }
        spectrum_on_ = transform_.has_value() && !spectrum_box.isEmpty();
    }
    ready_ = true;
    return true;
}

void LiveDisplayRenderer::render(const unsigned char* data, int32_t length, int style, bool paused) {
    if (!ready_ || data == nullptr || length <= 0) return;
    style = drawn_style(style);
    const auto used = static_cast<size_t>(std::min(length, format_.buffer_size));
    std::memcpy(slot_copy_.data(), data, used);
    std::fill(slot_copy_.begin() + static_cast<std::ptrdiff_t>(used), slot_copy_.end(),
              static_cast<unsigned char>(format_.bits == 8 ? 128 : 0));
    decimate();
    draw_waveform(style);

    spectrum_drawn_ = false;
    if (!spectrum_on_) return;
    compute_spectra(slot_copy_.data(), static_cast<int32_t>(used));
    if (paused || g_spectrumHistory.count() == 0) return;
    draw_spectrum(style);
    spectrum_drawn_ = true;
}

void LiveDisplayRenderer::decimate() {
    const unsigned char* d = slot_copy_.data();
    const bool wide = format_.bits == 16;
    const auto value = [d, wide](int32_t i) { return wide ? byte_of16(d + 2 * i) : static_cast<int>(d[i]); };
    const int32_t u = samples_per_point_;
    for (size_t k = 0; k < points_.size(); ++k) {
        const auto first = static_cast<int32_t>(k) * u;
        int32_t sum = 0;
        for (int32_t j = 0; j < u; ++j) sum += value(first + j);
        points_[k] = static_cast<uint8_t>(sum / u);
    }
}

void LiveDisplayRenderer::draw_waveform(int style) {
    make_fresh(waveform_, waveform_.size());
    QPainter painter(&waveform_);
    const int h = height_;
    const int w = grid_width_;
    const int mid = h / 2;

    // The bands reach across the whole picture, the two columns right of
    // the grid included.
    const double factor = ((g_barWidth - 1) * 0.2 + 1) * ((style == 1 || style == 3) ? 9 : 8);
    fill_shaded_bands(painter, waveform_.width(), h, style, factor);

    const std::vector<QLine> grid = sixths_grid(w, h, kGridStep);
    painter.setPen(thin_pen(QColor(0, 32, 0)));
    painter.drawLines(grid.data(), static_cast<int>(grid.size()));

    static const QColor kPens[] = {QColor(0, 255, 0), QColor(255, 255, 255), QColor(255, 255, 0),
                                   QColor(255, 0, 255)};
    QPolygon line(static_cast<int>(points_.size()));
    for (int k = 0; k < line.size(); ++k) {
        const int y = static_cast<int>(static_cast<float>(points_[static_cast<size_t>(k)] - 128) * scale_) + mid;
        line.setPoint(k, k * x_advance_, y);
    }
    painter.setPen(thin_pen(kPens[style - 1]));
    painter.drawPolyline(line);
}

void LiveDisplayRenderer::compute_spectra(const unsigned char* data, int32_t length) {
    const int32_t n = g_fftSize;
    const int32_t channels = format_.channels;
    const int64_t frames = static_cast<int64_t>(length) * 8 / channels / format_.bits;
    const int64_t blocks = frames / n;
    if (blocks < 2) return;  // the last whole block is never transformed
    // Only the transformed blocks are read.
    const int64_t used = (blocks - 1) * n;
    double* in = channel_input_.data();
    if (format_.bits == 8) {
        for (int64_t f = 0; f < used; ++f) in[f] = (data[f * channels] - 128) * kScale8;
    } else {
        for (int64_t f = 0; f < used; ++f) in[f] = sample16(data + 2 * f * channels) * kScale16;
    }
    for (int64_t block = 0; block + 1 < blocks; ++block) transform_->run(in + block * n, g_spectrumHistory.push_front());
}

void LiveDisplayRenderer::draw_spectrum(int style) {
    const double* s = g_spectrumHistory.newest();
    const int32_t len = g_spectrumHistory.vector_size();

    // The level sums as many entries as the box had bars, counted when its
    // size was last set (0 before the first spectrum ever drawn); never
    // past the end of a shorter transform's vectors.
    int64_t level = 0;
    for (int32_t k = 0; k < std::min(g_specBins, len); ++k) level += std::llabs(static_cast<int64_t>(s[k] * 0.5));

    if (first_spectrum_) {
        first_spectrum_ = false;
        spectrum_width_ = spectrum_box_.width();
        g_specHeight = spectrum_box_.height();
        g_barCount = std::min((g_fftSize + 1) / 2, spectrum_width_);
        g_specBins = g_barCount;
        g_barWidth = 1;
    }
    make_fresh(spectrum_, QSize(g_barCount, g_specHeight));
    spectrum_.fill(kSpectrumFill);
    QPainter painter(&spectrum_);

    // The layout keeps the box's width from before the first frame fitted
    // it to the bars (W); what lies right of the bars is cut off.
    const int visible = g_barCount;
    const int hs = g_specHeight;
    const int i_rows = hs - 24;  // I: rows of the bars above the base line
    const int half = spectrum_width_ / 2;
    const int bw = g_barWidth;
    const double factor = ((bw - 1) * 0.4 + 1) * 3.1;

    int left = 0;
    for (int i = 1; i < spectrum_width_ && left < visible; ++i) {
        if (i % kSpectrumColumns != 0 && i != spectrum_width_ - 1) continue;
        const int distance = std::abs(i - half);
        QColor colour;
        switch (style) {
        case 1:
        case 3: colour = band_shade(style, distance, factor); break;
        case 2: {
            const int f = static_cast<int>(distance * factor + 30);
            colour = QColor((f / 2) & 0xFF, (f / 3) & 0xFF, 0);
            break;
        }
        default: {
            const int g = std::clamp(255 - 2 * i, 0, 240);
            colour = QColor(g / 2, g / 2, g / 2);
            break;
        }
        }
        painter.fillRect(QRect(left, 0, i - left, hs), colour);
        left = i;
    }

    std::vector<QLine> grid;
    for (int x = 0; x < visible; x += kSpectrumColumns * bw) grid.emplace_back(x, hs, x, 0);
    for (int y : {hs, 0, i_rows / 2 + 4}) grid.emplace_back(0, y, spectrum_width_, y);
    painter.setPen(thin_pen(Qt::black));
    painter.drawLines(grid.data(), static_cast<int>(grid.size()));
    painter.setPen(QPen(QColor(255, 0, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(1, i_rows + 8, spectrum_width_ - 2, i_rows + 8);

    const auto fill = [&painter, bw](int x, int top, int bottom, QColor colour) {
        painter.fillRect(QRect(x, top, bw, bottom - top), colour);
    };
    const double bar_scale = 0.5 * (i_rows - 20);
    QPoint previous(0, 8);
    for (int k = 1; k < g_barCount; ++k) {
        const int x = k * bw;
        int64_t sum = 0;
        for (int j = 0; j < bw && k + j < len; ++j) sum += std::llabs(static_cast<int64_t>(s[k + j] * bar_scale));
        const int bar = static_cast<int>(std::min<int64_t>(sum / bw, i_rows));  // K
        switch (style) {
        case 1:
        case 2: {
            const auto stack = [style](int v) { return style == 1 ? QColor(v, v, 0) : QColor(v, v, v); };
            const int base = i_rows + 8;
            if (bar > 4) {
                const int blocks = (bar - 3) / 2;
                for (int m = 0; m < blocks; ++m) fill(x, base - 2 - 2 * m, base - 2 * m, stack(std::max(0, 255 - 12 * m)));
                const int t = 2 * blocks;
                fill(x, i_rows - t + 6, i_rows - t + 8, style == 1 ? QColor(64, 64, 64) : QColor(128, 0, 255));
                fill(x, i_rows - t + 4, i_rows - t + 6, Qt::white);
            } else if (bar >= 3) {
                fill(x, i_rows + 6, i_rows + 8, stack(127));
            } else if (bar >= 1) {
                fill(x, i_rows + 6, i_rows + 8, stack(128));
            }
            break;
        }
        case 3:
            if (bar > 4) fill(x, i_rows - bar + 2, i_rows - bar + 4, QColor(255, 0, 0));
            if (bar > 2) fill(x, i_rows - bar + 4, i_rows - bar + 6, QColor(0, 255, 0));
            fill(x, i_rows - bar + 6, i_rows - bar + 8, QColor(255, 255, 0));
            break;
        default: {
            const QPoint point(x, i_rows - bar + 8);
            painter.setPen(thin_pen(Qt::white));
            painter.drawLine(previous, point);
            painter.setPen(thin_pen(Qt::black));
            painter.drawLine(previous - QPoint(0, 1), point - QPoint(0, 1));
            previous = point;
            break;
        }
        }
    }

    // The level bar, its full length the loudest level of the recording.
    last_level_ = level;
    level_bar_length_ = 0;
    if (level > 1) {
        peak_ = std::max(peak_, level);
        level_bar_length_ = level * (g_specBins - 10) / peak_;
        for (int x = 0; x < level_bar_length_; x += 2) {
            const int grey = (255 - 2 * x) & 0xFF;
            painter.fillRect(QRect(x, i_rows + 13, 2, 9), QColor(grey, grey, grey));
        }
    }
}

}  // namespace vexa::display
