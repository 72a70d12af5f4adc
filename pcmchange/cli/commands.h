// pcmchange's subcommands (noise, bandpass, highpass, lowpass, bits,
// channels, extract, mix, resample) and the dispatch between them.
#ifndef PCMCHANGE_CLI_COMMANDS_H
#define PCMCHANGE_CLI_COMMANDS_H

#include <span>
#include <string>

namespace pcmchange {

// Runs the tool on the arguments that follow the program name. Help goes to
// stdout; an error goes to stderr as one line starting "pcmchange: ".
// Returns the exit status: 0 success, 1 a failure while running (files,
// formats, writing), 2 a usage error (bad command line, out-of-range value,
// output naming an input).
int run(std::span<const std::string> args);

}  // namespace pcmchange

#endif
