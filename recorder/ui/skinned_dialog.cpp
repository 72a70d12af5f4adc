/*
 * Turns a QDialog into a frameless window drawn from the skin. enable_skin sets margins, creates
 * the caption buttons and calls update_shape. update_shape recomposes the caption band, sets the
 * mask and places the buttons, and it runs again on each resize and on each title, icon or
 * modified-mark change. paintEvent draws the frame and background below the caption, then the
 * cached band. Left presses in the caption move the window, through the window manager where it
 * can, otherwise by following mouse deltas.
 */
#include "skinned_dialog.h"

#include "controls.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace vexa::ui {

namespace {

constexpr QSize kCaptionButtonSize{28, 20};
constexpr int kCaptionButtonGap = 3;  // between the last button and the right edge

}  // namespace

CaptionButton::CaptionButton(Glyph glyph, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), glyph_(glyph) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // Out of the tab chain: the keyboard has Escape and the desktop's own
    // keys for these, and a caption button taking focus would steal it
    // from the window's controls on every click.
    setFocusPolicy(Qt::NoFocus);
    // Hover events make the button repaint as the mouse enters and leaves, so the hot fill follows
    // the pointer.
    setAttribute(Qt::WA_Hover);
    setAutoRaise(true);
    setCursor(Qt::ArrowCursor);
    // The fixed size is what place_caption_buttons relies on when it steps buttons leftwards.
    setFixedSize(kCaptionButtonSize);
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the antialiased rounded edge on pixel centres.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hot = underMouse() || isDown();
    if (hot) {
        QColor fill = glyph_ == Glyph::Close ? QColor(214, 48, 49) : QColor(255, 255, 255, 48);
        if (isDown()) fill = glyph_ == Glyph::Close ? QColor(176, 32, 36) : QColor(255, 255, 255, 80);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 3, 3);
    }
    QPen pen(isEnabled() ? QColor(Qt::white) : QColor(190, 205, 235), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    switch (glyph_) {
    case Glyph::Minimise:
        // The line sits 3.5 pixels below the centre and is 10 pixels wide.
        p.drawLine(QPointF(c.x() - 5, c.y() + 3.5), QPointF(c.x() + 5, c.y() + 3.5));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(c.x() - 4.5, c.y() - 4.5), QPointF(c.x() + 4.5, c.y() + 4.5));
        p.drawLine(QPointF(c.x() + 4.5, c.y() - 4.5), QPointF(c.x() - 4.5, c.y() + 4.5));
        break;
    }
}

SkinnedDialog::SkinnedDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

bool SkinnedDialog::frame_possible(bool skin_loaded, QStringView platform_name,
                                   const QByteArray& system_frame_setting) {
    // Wayland lets no client place its own window or move it by deltas,
    // and shaped frameless windows lose their shadow and snapping there.
    const bool wayland = platform_name.startsWith(u"wayland", Qt::CaseInsensitive);
    // Only a value that trims to exactly "1" forces the system frame. A value such as " 1\n" also
    // counts.
    return skin_loaded && !wayland && system_frame_setting.trimmed() != "1";
}

void SkinnedDialog::enable_skin(const Options& options) {
    // A second call does nothing, and the options from the first call stay in force.
    if (skinned_) return;
    if (!frame_possible(skin().loaded(), QGuiApplication::platformName(), qgetenv("VEXA_SYSTEM_FRAME"))) return;
    options_ = options;
    skinned_ = true;

    // Changing window flags hides a shown window, so it is shown again at the end.
    const bool was_visible = isVisible();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    const Skin& s = skin();
    setContentsMargins(s.left_width(), s.caption_height(), s.right_width(), s.bottom_height());

    if (options_.minimise_button) {
        minimise_button_ = new CaptionButton(CaptionButton::Glyph::Minimise, QStringLiteral("最小化"), this);
        connect(minimise_button_, &QToolButton::clicked, this, &QWidget::showMinimized);
    }
    if (options_.close_button) {
        close_button_ = new CaptionButton(CaptionButton::Glyph::Close, QStringLiteral("关闭"), this);
        // close() sends the close event, so the window's own closeEvent
        // (a confirmation, say) decides, and QDialog then rejects.
        connect(close_button_, &QToolButton::clicked, this, &QWidget::close);
    }
    // This runs after the buttons are created, so that it can place them.
    update_shape();
    if (was_visible) show();
}

QRect SkinnedDialog::caption_rect() const {
    // The empty rectangle makes in_caption false, so mouse handling falls through to QDialog.
    if (!skinned_) return {};
    return QRect(0, 0, width(), skin().caption_height());
}

bool SkinnedDialog::in_caption(QPoint position) const { return caption_rect().contains(position); }

void SkinnedDialog::update_shape() {
    if (!skinned_) return;
    const QIcon icon = windowIcon().isNull() ? resource_icon(128) : windowIcon();
    // The title as the system frame would show it: "[*]" stands for the
    // modified mark.
    QString title = windowTitle();
    // Example: "Notes[*]" becomes "Notes*" when the window is modified, and "Notes" otherwise.
    title.replace(QStringLiteral("[*]"), isWindowModified() ? QStringLiteral("*") : QString());
    band_ = skin().compose_caption_band(width(), icon, title);
    setMask(skin().window_shape(band_, size()));
    place_caption_buttons();
    update();
}

void SkinnedDialog::place_caption_buttons() {
    const Skin& s = skin();
    // The buttons are centred vertically. Example: H 30 gives (30 - 20) / 2 = 5.
    const int top = (s.caption_height() - kCaptionButtonSize.height()) / 2;
    int right = width() - s.right_width() - kCaptionButtonGap;
    // Close is placed first, so it is rightmost, and minimise goes directly to its left. Example:
    // width 400 with R 4 puts close at x 365 and minimise at 337.
    for (CaptionButton* button : {close_button_, minimise_button_}) {
        if (button == nullptr) continue;
        right -= kCaptionButtonSize.width();
        button->move(right, top);
        // Raising keeps the buttons above children that may overlap the caption.
        button->raise();
    }
}

void SkinnedDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!skinned_) return;
    QPainter painter(this);
    const Skin& s = skin();
    // The caption area is excluded here, so the background and frame never paint over the band.
    painter.setClipRegion(QRegion(rect()).subtracted(caption_rect()));
    if (options_.tiled_background) s.tile_background(painter, size());
    s.draw_frame(painter, 0, 0, width(), height(), 0, false);
    // Only the band's visible pixels are copied, so its black corner pixels are not painted.
    painter.setClipRegion(band_.visible);
    painter.drawImage(0, 0, band_.image);
}

void SkinnedDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The band's width and the mask both depend on the window's size.
    update_shape();
}

void SkinnedDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    switch (event->type()) {
    // These changes alter the title, icon or modified mark shown in the band.
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::ModifiedChange:
        update_shape();
        break;
    default:
        break;
    }
}

void SkinnedDialog::mousePressEvent(QMouseEvent* event) {
    if (!skinned_ || !in_caption(event->position().toPoint())) {
        QDialog::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // The window manager moves the window where it can (with its
        // snapping and edge resistance); otherwise follow the mouse here.
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
        dragging_ = true;
        drag_press_global_ = event->globalPosition().toPoint();
        drag_window_start_ = pos();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        // The position is global, so the receiver can show a menu there directly.
        emit caption_menu_requested(event->globalPosition().toPoint());
        return;
    }
    QDialog::mousePressEvent(event);
}

void SkinnedDialog::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // Example: the window starts at (100, 100) and the press is at (150, 110); the mouse at
        // (170, 130) moves the window to (120, 120).
        move(drag_window_start_ + event->globalPosition().toPoint() - drag_press_global_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void SkinnedDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

}  // namespace vexa::ui
