// The first settings page, "WAV录音": the format of a WAV recording (8 or 16
// bits, mono or stereo, sample rate 300..32000 Hz) and the noise filter (on
// or off, its low cut 100..400 Hz and high cut 2000..4000 Hz). The page
// starts nothing; the main window reads its values at Record and sets its
// format radios when the input source changes. Window thread only.
#ifndef VEXA_APP_FORMAT_PAGE_H
#define VEXA_APP_FORMAT_PAGE_H

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QRadioButton;
class QSlider;

namespace vexa::ui {
class ColourLabel;
class IconCheckBox;
}  // namespace vexa::ui

namespace vexa::app {

class CFormatPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kResourceId = 150;
    static constexpr int32_t kMinRate = 300;
    static constexpr int32_t kMaxRate = 32000;

    explicit CFormatPage(QWidget* parent = nullptr);

    int32_t channels() const { return channels_; }      // 0 until a format is chosen
    int32_t bits() const { return bits_; }              // 0 until a format is chosen
    int32_t sample_rate() const { return sample_rate_; }
    int32_t low_cut() const { return low_cut_; }        // Hz, the filter's lower cut-off
    int32_t high_cut() const { return high_cut_; }      // Hz, the filter's upper cut-off
    bool noise_filter() const { return noise_filter_; }

    // The input source changed: the mono radios are enabled exactly for a
    // 1-channel source, the stereo radios for one with more; none is
    // checked and the format is cleared, so it must be chosen again.
    void set_source_channels(int source_channels);
    // Start-up: as set_source_channels, then checks the preset for the
    // source (16-bit stereo for 2 or more channels, 8-bit mono for 1).
    void preset_for_source(int source_channels);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose_format(int32_t channels, int32_t bits);
    void rate_typed(const QString& text);
    void refresh_controls();

    int32_t channels_ = 0;
    int32_t bits_ = 0;
    int32_t sample_rate_ = 8000;
    int32_t low_cut_ = 300;
    int32_t high_cut_ = 3200;
    bool noise_filter_ = false;

    QRadioButton* mono8_;
    QRadioButton* mono16_;
    QRadioButton* stereo8_;
    QRadioButton* stereo16_;
    QLineEdit* rate_edit_;
    QSlider* rate_slider_;
    ui::IconCheckBox* filter_box_;
    ui::ColourLabel* low_label_;
    QSlider* low_slider_;
    ui::ColourLabel* high_label_;
    QSlider* high_slider_;
};

}  // namespace vexa::app

#endif
