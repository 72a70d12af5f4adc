#include "recorder_app.h"

#include "controls.h"
#include "recorder_dlg.h"
#include "resources.h"

#include <QTimer>

#include <cstdlib>

namespace vexa::app {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool display_available() { return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"); }

CRecorderApp::CRecorderApp(int& argc, char** argv) : QApplication(argc, argv) {
    res::init_resources();
    ui::apply_application_look();
    setApplicationName(QStringLiteral("vexarecord"));
    setApplicationDisplayName(QStringLiteral("声海录音机"));
    setApplicationVersion(QStringLiteral("5.00"));
    setDesktopFileName(QStringLiteral("vexarecord"));
    setQuitOnLastWindowClosed(true);
}

int CRecorderApp::run() {
    setWindowIcon(QIcon(QStringLiteral(":/icons/128.svg")));
    CRecorderDlg window;
    if (!window.start_up()) return 1;
    window.show();
    if (set("VEXARECORD_QUIT_WHEN_SHOWN")) {
        QTimer::singleShot(0, &window, [&window] { window.done(0); });
    }
    window.exec();
    return 0;
}

}  // namespace vexa::app
