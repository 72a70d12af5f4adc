/*
 * Each control's number is stored as a dynamic Qt property, and a depth-first search over a
 * widget's children finds a control by that number and its class. The application look puts
 * Chinese-capable font families before the current ones and installs Qt's own Chinese translation
 * once. The widget classes style themselves with style sheets or palettes. ColourLabel's blink
 * timer and its enabled state both go through apply_colours, and ColourComboBox restyles itself
 * whenever its current item changes.
 */
#include "controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QTranslator>
#include <QPalette>
#include <QStandardItemModel>

#include <utility>

namespace vexa::ui {

void set_control_id(QWidget* control, int id) { control->setProperty(kControlIdProperty, id); }

int control_id(const QWidget* control) {
    const QVariant v = control->property(kControlIdProperty);
    // A widget with no property reads as 0, so searching for id 0 matches the first widget of the
    // right type that carries no id.
    return v.isValid() ? v.toInt() : 0;
}

namespace {

// QMetaObject::cast accepts the widget when its class is the given type or derives from it. The
// match test comes before the skip, so a page or a separate window can itself be returned, but its
// children are never searched from here.
QWidget* find_below(QWidget* parent, int id, const QMetaObject& type) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr) continue;
        if (control_id(w) == id && type.cast(w) != nullptr) return w;
        if (w->property("dialogResource").isValid() || w->isWindow()) continue;
        if (QWidget* found = find_below(w, id, type)) return found;
    }
    return nullptr;
}

}  // namespace

QWidget* find_control_widget(QWidget* root, int id, const QMetaObject& type) {
    if (root == nullptr) return nullptr;
    // The root is tested before its descendants, so a root carrying the id wins over any child
    // with the same id.
    if (control_id(root) == id && type.cast(root) != nullptr) return root;
    return find_below(root, id, type);
}

QIcon resource_icon(int number) { return QIcon(QStringLiteral(":/icons/%1.svg").arg(number)); }

void apply_application_look() {
    QFont font = QApplication::font();
    QStringList families = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")};
    // The preferred Chinese families come first; the current font's own families follow as
    // fallbacks.
    families.append(font.families());
    font.setFamilies(families);
    QApplication::setFont(font);
    // Qt's own dialogs and buttons (the file dialog, Yes and No, OK) speak
    // Chinese too, where Qt's translations are installed.
    static QTranslator* qt_chinese = nullptr;
    if (qt_chinese == nullptr) {
        // The translator is parented to the application instance, which owns it.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
            qt_chinese = translator;
        } else {
            delete translator;
        }
    }
}

QFont kai_font(int point_size) {
    QFont font;
    font.setFamilies({QStringLiteral("KaiTi"), QStringLiteral("楷体"), QStringLiteral("AR PL UKai CN"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(point_size);
    return font;
}

namespace {

QString css_colour(const QColor& c) { return c.name(QColor::HexRgb); }

}  // namespace

IconButton::IconButton(const QIcon& icon, const QString& tooltip, QWidget* parent) : QToolButton(parent) {
    setIcon(icon);
    setIconSize(QSize(28, 28));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // In the pressed state the extra top and left padding shifts the content one pixel down and
    // right.
    setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #9aa7b8; border-radius: 6px; padding: 4px;"
        "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfd, stop:1 #dfe5ee); }"
        "QToolButton:hover { border-color: #3d7be0;"
        "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d3e3fb); }"
        "QToolButton:pressed { background: #bcd0f0; padding-top: 5px; padding-left: 5px; }"
        "QToolButton:focus { border: 2px solid #3d7be0; }"
        "QToolButton:disabled { background: #e8e8e8; border-color: #c4c4c4; color: #9a9a9a; }"));
}

void IconButton::set_text(const QString& text) {
    setText(text);
    // Text-only is used when there is no icon, so a null icon does not leave an empty gap beside
    // the text.
    setToolButtonStyle(icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
}

LinkButton::LinkButton(const QIcon& icon, const QString& tooltip, QUrl link, QWidget* parent)
    : IconButton(icon, tooltip, parent), link_(std::move(link)) {
    setCursor(Qt::PointingHandCursor);
    // link_ is read at click time, from the member, not from a copy made at construction.
    connect(this, &QToolButton::clicked, this, [this] { QDesktopServices::openUrl(link_); });
}

ColourLabel::ColourLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAutoFillBackground(true);
    setMargin(4);
    // The timer is only configured here, not started. Each 500 ms timeout flips the phase, so one
    // show-and-hide cycle takes a second.
    blink_timer_.setInterval(500);
    connect(&blink_timer_, &QTimer::timeout, this, [this] {
        text_shown_ = !text_shown_;
        apply_colours(text_shown_);
    });
    apply_colours(true);
}

void ColourLabel::set_colours(const QColor& text, const QColor& background) {
    text_colour_ = text;
    background_ = background;
    // The current blink phase is kept, so new colours take effect without restarting or ending the
    // blink.
    apply_colours(text_shown_);
}

void ColourLabel::set_blinking(bool on) {
    // A call that matches the current state does nothing, so repeated calls do not disturb the
    // phase. Both starting and stopping leave the text visible.
    if (on == blink_timer_.isActive()) return;
    if (on) {
        blink_timer_.start();
    } else {
        blink_timer_.stop();
    }
    text_shown_ = true;
    apply_colours(true);
}

PictureLabel::PictureLabel(const QString& text, QWidget* parent) : ColourLabel(text, parent) {}

void PictureLabel::set_picture(const QImage& picture) {
    picture_ = picture;
    // Only the contents rectangle is repainted; the frame is unchanged.
    update(contentsRect());
}

void PictureLabel::paintEvent(QPaintEvent* event) {
    if (picture_.isNull()) {
        ColourLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect contents = contentsRect();
    painter.setClipRect(contents);
    painter.drawImage(contents.topLeft(), picture_);
    // Whatever part of the contents the picture does not cover is filled with the Window colour. A
    // picture larger than the contents is cut off by the clip.
    const QRegion rest = QRegion(contents) - QRegion(QRect(contents.topLeft(), picture_.size()));
    for (const QRect& r : rest) painter.fillRect(r, palette().color(QPalette::Window));
}

void ColourLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // apply_colours reads isEnabled(), so colours are recomputed whenever the enabled state
    // changes.
    if (event->type() == QEvent::EnabledChange) apply_colours(text_shown_);
}

void ColourLabel::apply_colours(bool text_visible) {
    QPalette p = palette();
    // In the hidden phase the text is drawn in the background colour, which makes it vanish while
    // the background stays.
    QColor text = text_visible ? text_colour_ : background_;
    QColor back = background_;
    if (!isEnabled()) {
        // A disabled label keeps its colours, faded towards grey.
        text = QColor::fromHsv(text.hsvHue(), text.hsvSaturation() / 3, (text.value() + 160) / 2);
        back = QColor::fromHsv(back.hsvHue(), back.hsvSaturation() / 3, (back.value() + 200) / 2);
    }
    // All three colour groups get the same colours, so focus and the palette's own disabled group
    // never change them; fading is done only by the branch above.
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::Window, back);
    }
    setPalette(p);
}

ColourComboBox::ColourComboBox(QWidget* parent) : QComboBox(parent) {
    // The placeholder says why the list is empty: in a warning red, also
    // while the list is disabled.
    QPalette p = palette();
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::PlaceholderText, QColor(190, 20, 20));
    setPalette(p);
    // Any change of the current item, by the user or by code, restyles the closed box.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { show_current_colours(); });
}

void ColourComboBox::add_coloured_item(const QString& text, const QColor& foreground, const QColor& background) {
    setEditable(false);
    addItem(text);
    const int row = count() - 1;
    setItemData(row, foreground, Qt::ForegroundRole);
    // The colours are stored as item data roles; show_current_colours reads them back from there.
    setItemData(row, background, Qt::BackgroundRole);
    show_current_colours();
}

void ColourComboBox::show_placeholder(const QString& text) {
    clear();
    setPlaceholderText(text);
    // clear() removes every item, and index -1 makes the combo box show the placeholder text.
    setCurrentIndex(-1);
    show_current_colours();
}

void ColourComboBox::show_current_colours() {
    const int row = currentIndex();
    if (row < 0) {
        // Dropping the style sheet lets the palette's red placeholder colour show through.
        setStyleSheet({});
        return;
    }
    const QColor fg = itemData(row, Qt::ForegroundRole).value<QColor>();
    const QColor bg = itemData(row, Qt::BackgroundRole).value<QColor>();
    // The closed box takes the current item's colours, while the drop-down view is given a plain
    // black on white.
    setStyleSheet(QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid #7a8797;"
                                 " border-radius: 3px; padding: 2px 6px; }"
                                 "QComboBox:disabled { color: #6a6a6a; background: #e0e0e0; }"
                                 "QComboBox QAbstractItemView { color: black; background: white; }")
                      .arg(css_colour(fg), css_colour(bg)));
}

ColourSlider::ColourSlider(const QColor& groove, const QColor& handle, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
    // %1 colours the groove and %2 both the handle and the filled part to its left. The negative
    // margin lets the 14-pixel handle stand out past the 6-pixel groove.
    setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %1; }"
        "QSlider::sub-page:horizontal { height: 6px; border-radius: 3px; background: %2; }"
        "QSlider::handle:horizontal { width: 14px; margin: -6px 0; border-radius: 7px;"
        "  background: %2; border: 1px solid #20324d; }"
        "QSlider::handle:horizontal:focus { border: 2px solid #f0a020; }"
        "QSlider::groove:horizontal:disabled, QSlider::sub-page:horizontal:disabled { background: #cfcfcf; }"
        "QSlider::handle:horizontal:disabled { background: #a8a8a8; border-color: #8a8a8a; }")
                      .arg(css_colour(groove), css_colour(handle)));
}

IconCheckBox::IconCheckBox(const QString& text, const QIcon& off, const QIcon& on, QWidget* parent)
    : QCheckBox(text, parent), off_(off), on_(on) {
    setIcon(off_);
    setIconSize(QSize(24, 24));
    // The icon follows every toggle, including ones made by setChecked in code.
    connect(this, &QCheckBox::toggled, this, [this](bool checked) { setIcon(checked ? on_ : off_); });
}

CPageTab::CPageTab(std::vector<QIcon> images, QWidget* parent) : QTabWidget(parent), images_(std::move(images)) {
    setIconSize(QSize(16, 16));
}

int CPageTab::add_page(const QString& caption, int resource_id, QWidget* page) {
    // A full control returns 0, and the page is not added. Otherwise the returned position + 1 is
    // never 0; for example, the first page returns 1.
    if (count() >= kMaxPages) return 0;
    const int position = count();
    // A position beyond the image list gets a null icon.
    const QIcon icon = position < static_cast<int>(images_.size()) ? images_[static_cast<size_t>(position)] : QIcon();
    addTab(page, icon, caption);
    // resource_ids_ runs parallel to the tab positions. It stays aligned only while tabs are added
    // through add_page and none are removed.
    resource_ids_.push_back(resource_id);
    return position + 1;
}

int CPageTab::resource_id(int position) const {
    // An out-of-range position gives 0.
    if (position < 0 || position >= static_cast<int>(resource_ids_.size())) return 0;
    return resource_ids_[static_cast<size_t>(position)];
}

}  // namespace vexa::ui
