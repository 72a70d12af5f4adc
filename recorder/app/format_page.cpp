/*
 * Builds the WAV settings page and keeps every value in plain members that the getters return, so
 * the widgets only show those members. A click on one of the four format radios stores a channel
 * count and a bit depth through choose_format. The rate box and the rate slider each write
 * sample_rate_ and then update the other with its signals blocked, so neither one feeds back into
 * the first. The cut-off sliders and the filter box write their own members directly.
 * set_source_channels clears the format whenever the source changes, and refresh_controls copies
 * the members back into the widgets at construction and on every show.
 */
#include "format_page.h"

#include "controls.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <charconv>

namespace vexa::app {

namespace {

// Text in its own colour while enabled; a disabled control keeps the
// style's grey so that it reads as unavailable.
void set_text_colour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, colour);
        p.setColor(g, QPalette::ButtonText, colour);
    }
    w->setPalette(p);
}

// Creates a label that carries a control id and a fixed text colour. The parent passed in takes
// ownership, as it does with the other helpers here.
QLabel* coloured_text(const QString& text, int id, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ui::set_control_id(label, id);
    set_text_colour(label, colour);
    return label;
}

// Works like coloured_text, but for a format radio. Its click handler is connected in the
// constructor, not here.
QRadioButton* format_radio(const QString& text, int id, const QColor& colour, QWidget* parent) {
    auto* radio = new QRadioButton(text, parent);
    ui::set_control_id(radio, id);
    set_text_colour(radio, colour);
    return radio;
}

// Creates the readout beside a cut-off slider. Its text is written only by that slider's
// valueChanged handler and by refresh_controls, both as the decimal value.
ui::ColourLabel* value_label(int id, const QColor& text, QWidget* parent) {
    auto* label = new ui::ColourLabel(QString(), parent);
    ui::set_control_id(label, id);
    label->setFont(ui::kai_font(12));
    label->set_colours(text, QColor(16, 128, 16));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(56);
    return label;
}

}  // namespace

CFormatPage::CFormatPage(QWidget* parent) : QWidget(parent) {
    setProperty("dialogResource", kResourceId);
    ui::set_control_id(this, kResourceId);

    // The radios sit in a two-by-two grid: mono on the top row, stereo below, 8-bit on the left
    // and 16-bit on the right.
    auto* frame = new QGroupBox(QStringLiteral("录音方式"), this);
    ui::set_control_id(frame, 1036);
    mono8_ = format_radio(QStringLiteral("8位单通道"), 1001, QColor(255, 55, 55), frame);
    mono16_ = format_radio(QStringLiteral("16位单通道"), 1002, QColor(15, 125, 55), frame);
    stereo8_ = format_radio(QStringLiteral("8位双通道"), 1003, QColor(55, 55, 255), frame);
    stereo16_ = format_radio(QStringLiteral("16位双通道"), 1004, QColor(125, 5, 125), frame);
    auto* radios = new QGridLayout;
    radios->addWidget(mono8_, 0, 0);
    radios->addWidget(mono16_, 0, 1);
    radios->addWidget(stereo8_, 1, 0);
    radios->addWidget(stereo16_, 1, 1);

    auto* rate_label = coloured_text(QStringLiteral("录音采样率"), 1040, QColor(125, 25, 5), frame);
    rate_edit_ = new QLineEdit(frame);
    ui::set_control_id(rate_edit_, 1005);
    rate_edit_->setAccessibleName(QStringLiteral("录音采样率"));
    // A number box: digits only; what is typed outside 300..32000 is kept
    // in the box but changes nothing.
    rate_edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), rate_edit_));
    rate_edit_->setMaxLength(9);
    rate_edit_->setFixedWidth(72);
    rate_edit_->setStyleSheet(QStringLiteral("QLineEdit { color: rgb(255,55,55); background: rgb(0,0,255);"
                                             " font-weight: bold; padding: 1px 4px; }"
                                             "QLineEdit:disabled { color: #c8c8c8; background: #6a7aa8; }"));
    rate_label->setBuddy(rate_edit_);
    auto* hz = new QLabel(QStringLiteral("Hz"), frame);
    rate_slider_ = new ui::ColourSlider(QColor(170, 190, 235), QColor(40, 80, 200), frame);
    ui::set_control_id(rate_slider_, 1006);
    rate_slider_->setAccessibleName(QStringLiteral("录音采样率"));
    // The slider's range is exactly kMinRate..kMaxRate, so every slider value also passes the
    // range check in rate_typed. Its starting value is the member default of 8000. The empty rate
    // box is filled later, by refresh_controls.
    rate_slider_->setRange(kMinRate, kMaxRate);
    rate_slider_->setPageStep(1000);
    rate_slider_->setSingleStep(100);
    rate_slider_->setValue(sample_rate_);
    auto* rate_row = new QHBoxLayout;
    rate_row->addWidget(rate_label);
    rate_row->addWidget(rate_edit_);
    rate_row->addWidget(hz);
    rate_row->addWidget(rate_slider_, 1);

    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->addLayout(radios);
    frame_layout->addLayout(rate_row);

    filter_box_ = new ui::IconCheckBox(QStringLiteral("噪音过滤"), ui::resource_icon(148), ui::resource_icon(149), this);
    ui::set_control_id(filter_box_, 1023);
    filter_box_->setToolTip(QStringLiteral("噪音过滤选择"));

    auto* low_text = coloured_text(QStringLiteral("低频"), 1038, QColor(25, 25, 125), this);
    low_label_ = value_label(1000, QColor(2, 2, 2), this);
    low_slider_ = new ui::ColourSlider(QColor(180, 215, 180), QColor(16, 128, 16), this);
    ui::set_control_id(low_slider_, 1022);
    low_slider_->setAccessibleName(QStringLiteral("低频"));
    // The low cut runs from 100 to 400 Hz in steps of 10 (50 per page), starting from low_cut_'s
    // default of 300.
    low_slider_->setRange(100, 400);
    low_slider_->setTickInterval(10);
    low_slider_->setSingleStep(10);
    low_slider_->setPageStep(50);
    low_slider_->setValue(low_cut_);
    auto* high_text = coloured_text(QStringLiteral("高频"), 1039, QColor(25, 25, 125), this);
    high_label_ = value_label(1018, QColor(24, 2, 2), this);
    high_slider_ = new ui::ColourSlider(QColor(180, 215, 180), QColor(16, 128, 16), this);
    ui::set_control_id(high_slider_, 1024);
    high_slider_->setAccessibleName(QStringLiteral("高频"));
    // The high cut runs from 2000 to 4000 Hz, starting from high_cut_'s default of 3200.
    high_slider_->setRange(2000, 4000);
    high_slider_->setSingleStep(50);
    high_slider_->setPageStep(200);
    high_slider_->setValue(high_cut_);

    auto* filter_grid = new QGridLayout;
    // The filter box spans both rows of column 0. Column 3, which holds the sliders, takes all
    // spare width.
    filter_grid->addWidget(filter_box_, 0, 0, 2, 1);
    filter_grid->addWidget(low_text, 0, 1);
    filter_grid->addWidget(low_label_, 0, 2);
    filter_grid->addWidget(low_slider_, 0, 3);
    filter_grid->addWidget(high_text, 1, 1);
    filter_grid->addWidget(high_label_, 1, 2);
    filter_grid->addWidget(high_slider_, 1, 3);
    filter_grid->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(frame);
    layout->addLayout(filter_grid);
    layout->addStretch(1);

    // Tab order follows the layout: radios, rate, filter box, the cut-offs.
    QWidget::setTabOrder(mono8_, mono16_);
    QWidget::setTabOrder(mono16_, stereo8_);
    QWidget::setTabOrder(stereo8_, stereo16_);
    QWidget::setTabOrder(stereo16_, rate_edit_);
    QWidget::setTabOrder(rate_edit_, rate_slider_);
    QWidget::setTabOrder(rate_slider_, filter_box_);
    QWidget::setTabOrder(filter_box_, low_slider_);
    QWidget::setTabOrder(low_slider_, high_slider_);

    // Each radio sets both values in one call; for example stereo8_ gives 2 channels and 8 bits.
    connect(mono8_, &QRadioButton::clicked, this, [this] { choose_format(1, 8); });
    connect(mono16_, &QRadioButton::clicked, this, [this] { choose_format(1, 16); });
    connect(stereo8_, &QRadioButton::clicked, this, [this] { choose_format(2, 8); });
    connect(stereo16_, &QRadioButton::clicked, this, [this] { choose_format(2, 16); });
    // This uses toggled, so a programmatic setChecked would also reach it; refresh_controls blocks
    // the box's signals for that reason.
    connect(filter_box_, &QCheckBox::toggled, this, [this](bool on) { noise_filter_ = on; });
    connect(rate_edit_, &QLineEdit::textChanged, this, &CFormatPage::rate_typed);
    // The blocker keeps setText from emitting textChanged, which would otherwise send the slider's
    // value back through rate_typed.
    connect(rate_slider_, &QSlider::valueChanged, this, [this](int value) {
        sample_rate_ = value;
        const QSignalBlocker quiet(rate_edit_);
        rate_edit_->setText(QString::number(value));
    });
    connect(low_slider_, &QSlider::valueChanged, this, [this](int value) {
        low_cut_ = value;
        low_label_->setText(QString::number(value));
    });
    connect(high_slider_, &QSlider::valueChanged, this, [this](int value) {
        high_cut_ = value;
        high_label_->setText(QString::number(value));
    });

    // With 0 channels, all four radios start disabled and unchecked until the main window reports
    // a source.
    set_source_channels(0);
    // Fills the still-empty rate box and both readouts from the member defaults: 8000, 300 and
    // 3200.
    refresh_controls();
}

// Only stores the two values. Nothing reads the radios' checked state back, so the chosen format
// lives only in these members.
void CFormatPage::choose_format(int32_t channels, int32_t bits) {
    channels_ = channels;
    bits_ = bits;
}

// Accepts only text that parses completely as a number in 300..32000; anything else returns and
// keeps the last valid rate. While "8000" is being typed, "8", "80" and "800" change nothing,
// because the first two are below 300 and "800" is applied. Empty text fails from_chars. The
// validator allows at most nine digits, which always fit in uint64_t.
void CFormatPage::rate_typed(const QString& text) {
    const QByteArray digits = text.toLatin1();
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return;
    if (value < static_cast<uint64_t>(kMinRate) || value > static_cast<uint64_t>(kMaxRate)) return;
    sample_rate_ = static_cast<int32_t>(value);
    // Blocked so that the slider handler does not rewrite the box while it is being typed in. For
    // example, typed "08000" parses as 8000 and would otherwise be replaced by "8000".
    const QSignalBlocker quiet(rate_slider_);
    rate_slider_->setValue(sample_rate_);
}

void CFormatPage::set_source_channels(int source_channels) {
    // A count of 0 or less enables nothing. Any count above 1 enables only the stereo radios; for
    // example 6 behaves like 2.
    const bool mono = source_channels == 1;
    const bool stereo = source_channels > 1;
    mono8_->setEnabled(mono);
    mono16_->setEnabled(mono);
    stereo8_->setEnabled(stereo);
    stereo16_->setEnabled(stereo);
    // Auto-exclusive radios cannot all be unchecked at once; lift it while
    // clearing them.
    for (QRadioButton* r : {mono8_, mono16_, stereo8_, stereo16_}) {
        r->setAutoExclusive(false);
        r->setChecked(false);
        r->setAutoExclusive(true);
    }
    // Clearing these makes channels() and bits() return 0, which on_record in the main window
    // rejects for a WAV recording.
    channels_ = 0;
    bits_ = 0;
}

void CFormatPage::preset_for_source(int source_channels) {
    set_source_channels(source_channels);
    // A 2-channel or wider source gets 16-bit stereo, a 1-channel source gets 8-bit mono, and 0
    // leaves everything cleared. The radio is checked and the members are set directly, because
    // setChecked does not emit clicked.
    if (source_channels >= 2) {
        stereo16_->setChecked(true);
        choose_format(2, 16);
    } else if (source_channels == 1) {
        mono8_->setChecked(true);
        choose_format(1, 8);
    }
}

void CFormatPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows the members again each time the page appears, so the widgets match the values whatever
    // changed them.
    refresh_controls();
}

// Copies the members into the widgets with signals blocked, so the handlers do not write back. The
// cut-off sliders themselves are not set here, only their readouts.
void CFormatPage::refresh_controls() {
    {
        const QSignalBlocker quiet(rate_edit_);
        rate_edit_->setText(QString::number(sample_rate_));
    }
    {
        const QSignalBlocker quiet(rate_slider_);
        rate_slider_->setValue(sample_rate_);
    }
    low_label_->setText(QString::number(low_cut_));
    high_label_->setText(QString::number(high_cut_));
    const QSignalBlocker quiet(filter_box_);
    filter_box_->setChecked(noise_filter_);
    // The icon follows the stored state: 149 when on, 148 when off, the same pair given to the box
    // at construction.
    filter_box_->setIcon(ui::resource_icon(noise_filter_ ? 149 : 148));
}

}  // namespace vexa::app
