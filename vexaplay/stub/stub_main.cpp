// The player stub: the program at the front of every audio EXE file. It
// reads the recording that follows it in its own file and plays it (see
// player_cli.h for the options and exit codes).
#include "player_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The running program's file: /proc/self/exe, else argv[0] as given or
// found along PATH.
std::unique_ptr<vexa::play::FileSource> open_own_file(const char* argv0, std::string* why) {
    if (auto file = vexa::play::FileSource::open("/proc/self/exe", why)) {
        return file;
    }
    const std::string name = argv0 ? argv0 : "";
    if (name.empty()) {
        return nullptr;
    }
    if (name.find('/') != std::string::npos) {
        return vexa::play::FileSource::open(name, why);
    }
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            if (auto file = vexa::play::FileSource::open(candidate, why)) {
                return file;
            }
        }
        start = end + 1;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vexa::play;
    const auto parsed = parse_arguments(argc, argv);
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        std::fprintf(stderr, "%s\n", message(*failure).c_str());
        return exit_code(failure->problem);
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    std::string why;
    const auto own_file = open_own_file(argc > 0 ? argv[0] : nullptr, &why);
    if (!own_file) {
        std::fprintf(stderr, "%s\n", message(Failure{Problem::unreadable, why}).c_str());
        return kExitUnreadable;
    }
    StdinPasswordPrompt prompt;
    return run_player(options, *own_file, prompt, stdout, stderr);
}
