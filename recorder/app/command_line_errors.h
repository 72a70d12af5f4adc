// The two ways a command-line run fails: wrong usage (exit status 2) and a
// failure while running (exit status 1). Each message is one line, without
// the program's name (run_command_line adds it).
#ifndef VEXA_APP_COMMAND_LINE_ERRORS_H
#define VEXA_APP_COMMAND_LINE_ERRORS_H

#include <stdexcept>

namespace vexa::app {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vexa::app

#endif
