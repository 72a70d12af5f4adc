// vexarecord on the command line: listing the input sources and recording
// a WAV file through the same capture engine the window uses.
//
//   vexarecord --list-sources
//   vexarecord --record SECONDS [--source N|NAME] [--rate HZ] [--bits 8|16]
//              [--channels 1|2] [--filter LOW:HIGH] -o FILE.wav
//
// Returns the process exit status: 0 done, 1 failed, 2 wrong usage.
#ifndef VEXA_APP_COMMAND_LINE_H
#define VEXA_APP_COMMAND_LINE_H

#include <span>
#include <string>

namespace vexa::app {

int run_command_line(std::span<const std::string> args);

}  // namespace vexa::app

#endif
