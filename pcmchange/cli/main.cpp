// pcmchange: runs the vexapcmchange filters and conversions on WAV files.
#include "commands.h"
#include "wav_file.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    pcmchange::install_signal_handling();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return pcmchange::run(args);
}
