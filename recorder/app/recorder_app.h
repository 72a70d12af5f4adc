// The application object: sets up Qt, runs the main recorder window and
// ends the process when it closes.
#ifndef VEXA_APP_RECORDER_APP_H
#define VEXA_APP_RECORDER_APP_H

#include <QApplication>

namespace vexa::app {

class CRecorderApp : public QApplication {
    Q_OBJECT
public:
    CRecorderApp(int& argc, char** argv);
    // Runs the main window until it closes; returns the exit status.
    // With VEXARECORD_QUIT_AFTER_MS=N in the environment the window closes
    // N milliseconds after it is shown with its source list filled (0: as
    // soon as it is shown), for measuring start-up and the idle window.
    int run();
};

// Whether a window can be opened: a display (X11 or Wayland) or a Qt
// platform chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen).
bool display_available();

}  // namespace vexa::app

#endif
