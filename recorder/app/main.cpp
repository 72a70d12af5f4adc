// vexarecord: the desktop sound recorder. For now it runs from the command
// line only (see command_line.h); the window comes with the user interface.
#include "command_line.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vexa::app::run_command_line(args);
}
