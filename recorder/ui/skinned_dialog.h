// A dialog that draws its own caption band and borders from the skin in
// place of the system frame: frameless and shaped by a mask (rounded top
// corners), moved by dragging its caption, with minimise and close buttons
// of its own. The recorder's windows derive from it.
// Window thread only.
#ifndef VEXA_UI_SKINNED_DIALOG_H
#define VEXA_UI_SKINNED_DIALOG_H

#include "skin.h"

#include <QDialog>
#include <QPoint>
#include <QStringView>
#include <QToolButton>

namespace vexa::ui {

// A caption button drawn to match the skin: a white glyph on the caption,
// a lighter square under the mouse (red for close). Never takes focus.
class CaptionButton : public QToolButton {
    Q_OBJECT
public:
    enum class Glyph { Minimise, Close };
    CaptionButton(Glyph glyph, const QString& tooltip, QWidget* parent);
    Glyph glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph glyph_;
};

class SkinnedDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // Tile the background bitmap (136) under the controls.
        bool tiled_background = false;
        // Which of the system menu's actions get a caption button.
        bool minimise_button = true;
        bool close_button = true;
    };

    explicit SkinnedDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // Switches the window to the skinned frame; call before it is first
    // shown. It does so only when frame_possible() holds: the skin is
    // loaded (skin().load() at start-up), the platform can move and shape
    // a frameless window (not Wayland), and VEXA_SYSTEM_FRAME is not "1".
    // Otherwise the window keeps the system frame and this does nothing
    // else at all (no background tiling, no margins, no mask).
    // When skinned: frameless, contents margins (L, H, R, bottom) so that
    // layouts stay inside the frame, the frame and caption band painted
    // over the window's own background, the window's mask kept to its
    // shape. Children placed by hand must stay inside contentsRect().
    void enable_skin(const Options& options);
    void enable_skin() { enable_skin(Options{}); }
    bool skinned() const { return skinned_; }

    // The decision enable_skin makes, from the skin's state, the platform's
    // name (QGuiApplication::platformName()) and the value of the
    // VEXA_SYSTEM_FRAME environment variable.
    static bool frame_possible(bool skin_loaded, QStringView platform_name, const QByteArray& system_frame_setting);

    // The caption band's rectangle in window coordinates (empty when not
    // skinned).
    QRect caption_rect() const;
    CaptionButton* minimise_button() const { return minimise_button_; }
    CaptionButton* close_button() const { return close_button_; }

signals:
    // A right click in the caption band, at this global position: the
    // window may show its own menu there.
    void caption_menu_requested(QPoint global_position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void update_shape();
    void place_caption_buttons();
    bool in_caption(QPoint position) const;

    Options options_;
    bool skinned_ = false;
    Skin::CaptionBand band_;
    CaptionButton* minimise_button_ = nullptr;
    CaptionButton* close_button_ = nullptr;
    // Moving by mouse deltas, where the platform cannot move the window
    // itself: the press position (global) and the window's position then.
    bool dragging_ = false;
    QPoint drag_press_global_;
    QPoint drag_window_start_;
};

}  // namespace vexa::ui

#endif
