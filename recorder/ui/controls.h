// The window controls the recorder's windows are built from: icon buttons
// and link buttons with tooltips, coloured labels that can blink, a
// drop-down list whose items carry their own colours, coloured sliders, a
// check box with an icon per state, and the tab control that hosts the
// settings pages. All are Qt widgets used on the window thread only.
//
// Every control of a window carries the number its window gives it as the
// dynamic property "controlId" (set_control_id), so code and tests find a
// control by that number (find_control).
#ifndef VEXA_UI_CONTROLS_H
#define VEXA_UI_CONTROLS_H

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QString>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <vector>

namespace vexa::ui {

inline constexpr const char* kControlIdProperty = "controlId";

void set_control_id(QWidget* control, int id);
int control_id(const QWidget* control);  // 0 when it has none

// The control with the id among `root` and its descendants, of type T;
// nullptr when there is none. A window's pages are windows of their own
// (property "dialogResource") whose ids may repeat the window's, so the
// search does not descend into them: search a page by passing it as root.
QWidget* find_control_widget(QWidget* root, int id, const QMetaObject& type);
template <typename T = QWidget>
T* find_control(QWidget* root, int id) {
    return static_cast<T*>(find_control_widget(root, id, T::staticMetaObject));
}

// The program's icon of a resource number (":/icons/<number>.svg").
QIcon resource_icon(int number);

// The program's look, for the whole application: a sans-serif face that
// holds Chinese (Noto Sans CJK SC where it is installed), so that a
// desktop whose default fallback for Chinese is a calligraphic face still
// shows the controls in a plain one. Call once after the QApplication.
void apply_application_look();

// Kai-style font for the status line and the value labels, with fallbacks
// that exist on every desktop with Chinese fonts.
QFont kai_font(int point_size);

// A flat button showing an icon (and optionally a short text), with a
// tooltip that is also its accessible name, a hover and a pressed look, and
// a disabled look that greys the icon.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(const QIcon& icon, const QString& tooltip, QWidget* parent = nullptr);
    // Shows `text` beside the icon (or alone when the icon is null).
    void set_text(const QString& text);
};

// An icon button that opens a link (web page or "mailto:") with the
// desktop's handler when clicked.
class LinkButton : public IconButton {
    Q_OBJECT
public:
    LinkButton(const QIcon& icon, const QString& tooltip, QUrl link, QWidget* parent = nullptr);
    const QUrl& link() const { return link_; }

private:
    QUrl link_;
};

// A label with its own text and background colours. Blinking shows the text
// and hides it (the background stays) twice a second until it is stopped.
class ColourLabel : public QLabel {
    Q_OBJECT
public:
    explicit ColourLabel(const QString& text = {}, QWidget* parent = nullptr);
    void set_colours(const QColor& text, const QColor& background);
    void set_blinking(bool on);
    bool blinking() const { return blink_timer_.isActive(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply_colours(bool text_visible);

    QColor text_colour_{Qt::black};
    QColor background_{Qt::white};
    QTimer blink_timer_;
    bool text_shown_ = true;
};

// A coloured label that can show a picture instead of its text: the live
// display's boxes show their text until the first picture arrives. The
// picture is drawn unscaled at the top-left of the contents; the rest of
// the contents keeps the background colour.
class PictureLabel : public ColourLabel {
    Q_OBJECT
public:
    explicit PictureLabel(const QString& text = {}, QWidget* parent = nullptr);
    void set_picture(const QImage& picture);  // a null image shows the text again
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// A drop-down list whose items have their own text and background colours;
// the closed box shows the current item in its colours.
class ColourComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ColourComboBox(QWidget* parent = nullptr);
    void add_coloured_item(const QString& text, const QColor& foreground, const QColor& background);
    // Shows `text` in the closed box with no item selectable (an empty list
    // that says why it is empty).
    void show_placeholder(const QString& text);

private:
    void show_current_colours();
};

// A horizontal slider with a coloured groove and handle.
class ColourSlider : public QSlider {
    Q_OBJECT
public:
    ColourSlider(const QColor& groove, const QColor& handle, QWidget* parent = nullptr);
};

// A check box showing one icon when unchecked and another when checked.
class IconCheckBox : public QCheckBox {
    Q_OBJECT
public:
    IconCheckBox(const QString& text, const QIcon& off, const QIcon& on, QWidget* parent = nullptr);

private:
    QIcon off_;
    QIcon on_;
};

// The tab control that hosts settings pages: up to 16 pages, each with a
// caption, the number of its page layout and the page widget. Tab k shows
// icon k of the image list given at construction. Only the page of the
// current tab is visible.
class CPageTab : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPages = 16;

    explicit CPageTab(std::vector<QIcon> images, QWidget* parent = nullptr);
    // Adds a page; returns its position + 1, or 0 when 16 pages are there
    // already (the page is then not taken).
    int add_page(const QString& caption, int resource_id, QWidget* page);
    int resource_id(int position) const;

private:
    std::vector<QIcon> images_;
    std::vector<int> resource_ids_;
};

}  // namespace vexa::ui

#endif
