// vexarecord: the desktop sound recorder. For now it runs from the command
// line only (see command_line.h); the window comes with the user interface.
#include "command_line.h"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Under a file size limit, a write past it must fail with EFBIG (the
    // recording then ends cleanly and is kept) rather than kill the process;
    // the sound server's client library also sizes shared-memory files.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vexa::app::run_command_line(args);
}
