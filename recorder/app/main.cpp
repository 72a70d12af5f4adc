// vexarecord: the desktop sound recorder. Without arguments it opens the
// recorder window; with arguments it records from the command line (see
// command_line.h).
#include "command_line.h"
#include "recorder_app.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Under a file size limit, a write past it must fail with EFBIG (the
    // recording then ends cleanly and is kept) rather than kill the process;
    // the sound server's client library also sizes shared-memory files.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc <= 1) {
        if (!vexa::app::display_available()) {
            std::fprintf(stderr,
                         "vexarecord: no display to open the window on; record from the command line with "
                         "--record SECONDS -o FILE.wav (see --help)\n");
            return 1;
        }
        vexa::app::CRecorderApp app(argc, argv);
        return app.run();
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vexa::app::run_command_line(args);
}
