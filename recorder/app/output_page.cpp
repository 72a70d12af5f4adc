/*
 * Builds the audio EXE settings page; as on the WAV page, every value lives in a member that a
 * getter returns. Picking an entry in the rate list stores both its position and the kbit/s that
 * rate_for_index derives from it. The checkboxes and the edits write their members on each change.
 * Switching the password box on or off resets the password text through password_switched.
 * refresh_controls pushes the members back into the widgets, with signals blocked, at construction
 * and on every show.
 */
#include "output_page.h"

#include "controls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>
#include <QVBoxLayout>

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

QLabel* coloured_text(const QString& text, int id, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ui::set_control_id(label, id);
    set_text_colour(label, colour);
    return label;
}

}  // namespace

// Any index other than 0 or 1, negative ones included, gives 256; for example -1 and 5 both give
// 256.
int32_t COutputPage::rate_for_index(int index) {
    if (index == 0) return 96;
    if (index == 1) return 128;
    return 256;
}

COutputPage::COutputPage(QWidget* parent) : QWidget(parent) {
    setProperty("dialogResource", kResourceId);
    ui::set_control_id(this, kResourceId);

    auto* rate_text = coloured_text(QStringLiteral("编码类型"), 1043, QColor(125, 25, 225), this);
    rate_list_ = new ui::ColourComboBox(this);
    ui::set_control_id(rate_list_, 1021);
    rate_list_->setAccessibleName(QStringLiteral("编码类型"));
    // Entries are added in the order rate_for_index expects: positions 0, 1 and 2 become 96, 128
    // and 256 kbit/s.
    rate_list_->add_coloured_item(QStringLiteral("低编码速率"), QColor(25, 25, 255), QColor(255, 128, 60));
    rate_list_->add_coloured_item(QStringLiteral("一般编码速率"), QColor(255, 255, 0), QColor(192, 32, 255));
    rate_list_->add_coloured_item(QStringLiteral("高编码速率"), QColor(0, 0, 255), QColor(128, 192, 0));
    rate_text->setBuddy(rate_list_);

    password_box_ = new QCheckBox(QStringLiteral("密码播放"), this);
    ui::set_control_id(password_box_, 1023);
    set_text_colour(password_box_, QColor(25, 25, 125));
    auto* password_text = coloured_text(QStringLiteral("密码"), 1042, QColor(125, 25, 25), this);
    password_edit_ = new QLineEdit(this);
    ui::set_control_id(password_edit_, 1005);
    password_edit_->setAccessibleName(QStringLiteral("密码"));
    password_edit_->setMaxLength(kMaxPassword);
    password_edit_->setFixedWidth(110);
    password_text->setBuddy(password_edit_);
    password_hint_ = new ui::ColourLabel(QStringLiteral("密码错误无法播放"), this);
    ui::set_control_id(password_hint_, 1000);
    password_hint_->set_colours(QColor(248, 0, 0), QColor(48, 48, 48));
    // The hint starts disabled and is enabled together with the password edit, in
    // password_switched and in refresh_controls.
    password_hint_->setEnabled(false);

    speed_box_ = new QCheckBox(QStringLiteral("变速播放"), this);
    ui::set_control_id(speed_box_, 1024);
    set_text_colour(speed_box_, QColor(225, 25, 25));

    auto* description_text = coloured_text(QStringLiteral("音频描述"), 1041, QColor(25, 25, 225), this);
    description_edit_ = new QLineEdit(this);
    ui::set_control_id(description_edit_, 1037);
    description_edit_->setAccessibleName(QStringLiteral("音频描述"));
    description_edit_->setMaxLength(kMaxDescription);
    description_text->setBuddy(description_edit_);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setVerticalSpacing(10);
    grid->addWidget(rate_text, 0, 0);
    grid->addWidget(rate_list_, 0, 1, 1, 2, Qt::AlignLeft);
    grid->addWidget(speed_box_, 0, 3);
    grid->addWidget(password_box_, 1, 0);
    grid->addWidget(password_text, 1, 1, Qt::AlignRight);
    grid->addWidget(password_edit_, 1, 2);
    grid->addWidget(password_hint_, 1, 3, Qt::AlignLeft);
    grid->addWidget(description_text, 2, 0);
    // The description edit spans columns 1 to 3, and column 3 takes the spare width, so the
    // description gets the widest field.
    grid->addWidget(description_edit_, 2, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);

    QWidget::setTabOrder(rate_list_, speed_box_);
    QWidget::setTabOrder(speed_box_, password_box_);
    QWidget::setTabOrder(password_box_, password_edit_);
    QWidget::setTabOrder(password_edit_, description_edit_);

    // activated is emitted only for the user's choices. The setCurrentIndex in refresh_controls
    // therefore leaves rate_index_ and encode_rate_ as they are.
    connect(rate_list_, &QComboBox::activated, this, [this](int index) {
        rate_index_ = index;
        encode_rate_ = rate_for_index(index);
    });
    // This uses clicked, not toggled, so the blocked setChecked in refresh_controls never reaches
    // password_switched, and showing the page keeps the typed password.
    connect(password_box_, &QCheckBox::clicked, this, &COutputPage::password_switched);
    connect(speed_box_, &QCheckBox::clicked, this, [this](bool on) { variable_speed_ = on; });
    // password_ follows every keystroke, up to kMaxPassword characters. A blocked setText in
    // refresh_controls does not touch it.
    connect(password_edit_, &QLineEdit::textChanged, this, [this](const QString& text) { password_ = text; });
    connect(description_edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { description_ = text; });

    refresh_controls();
}

void COutputPage::password_switched(bool on) {
    password_edit_->setEnabled(on);
    password_hint_->setEnabled(on);
    // Switching on always offers the default password again; switching off
    // forgets the one typed.
    password_edit_->setText(on ? QString::fromUtf8(kDefaultPassword) : QString());
    password_on_ = on;
    // setText above has already updated password_ through textChanged, because the edit is not
    // blocked here. Reading the text back keeps the two equal either way.
    password_ = password_edit_->text();
}

void COutputPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_controls();
}

void COutputPage::refresh_controls() {
    {
        const QSignalBlocker quiet(password_box_);
        password_box_->setChecked(password_on_);
    }
    // The enabled state comes from password_on_, not from the box, so the edit and the hint match
    // the stored setting after every show.
    password_edit_->setEnabled(password_on_);
    password_hint_->setEnabled(password_on_);
    {
        const QSignalBlocker quiet(speed_box_);
        speed_box_->setChecked(variable_speed_);
    }
    {
        const QSignalBlocker quiet(password_edit_);
        password_edit_->setText(password_);
    }
    {
        const QSignalBlocker quiet(description_edit_);
        description_edit_->setText(description_);
    }
    // On the first show, rate_index_ 1 selects the middle entry, which matches encode_rate_'s
    // default of 128.
    rate_list_->setCurrentIndex(rate_index_);
}

}  // namespace vexa::app
