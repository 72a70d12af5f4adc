#include "recorder_app.h"

#include "controls.h"
#include "recorder_dlg.h"
#include "resources.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <utility>

namespace vexa::app {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Runs `then` once, after the watched window's first paint.
class FirstPaint : public QObject {
public:
    std::function<void()> then;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && then) {
            QTimer::singleShot(0, this, std::exchange(then, {}));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

bool display_available() { return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"); }

CRecorderApp::CRecorderApp(int& argc, char** argv) : QApplication(argc, argv) {
    res::init_resources();
    ui::apply_application_look();
    setApplicationName(QStringLiteral("vexarecord"));
    setApplicationDisplayName(QStringLiteral("声海录音机"));
    setApplicationVersion(QStringLiteral("5.00"));
    setDesktopFileName(QStringLiteral("vexarecord"));
    // The program ends when the main window is done, not when its last
    // visible window closes: hidden to the notification area it has none.
    setQuitOnLastWindowClosed(false);
}

int CRecorderApp::run() {
    setWindowIcon(QIcon(QStringLiteral(":/icons/128.svg")));
    CRecorderDlg window;
    if (!window.start_up()) return 1;
    window.show();
    // The window counts as shown once it has painted itself for the first
    // time; the timer to close it starts then.
    FirstPaint first_paint;
    if (const char* after = std::getenv("VEXARECORD_QUIT_AFTER_MS"); after != nullptr && *after != '\0') {
        const int ms = std::atoi(after);
        first_paint.then = [&window, ms] { QTimer::singleShot(ms, &window, [&window] { window.done(0); }); };
        window.installEventFilter(&first_paint);
    }
    // Not window.exec(): hiding a dialog ends its exec(), and Hide must
    // leave the program running in the notification area.
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}

}  // namespace vexa::app
