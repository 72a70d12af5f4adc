// Measuring tool for the review window's two passes over a take:
//   level_table_tool TAKE RATE CHANNELS BITS
//     builds the level table of the whole raw take and prints its column count;
//   level_table_tool --save-wav OUT TAKE RATE CHANNELS BITS
//     saves the whole take as a WAV file the way the window does (the file
//     complete and in place; the disk catches up in the background) and
//     prints the data bytes written;
//   level_table_tool --save-wav-durable OUT TAKE RATE CHANNELS BITS
//     the same, then waits until the file is on disk, as the window's
//     background step does before it lets go of the take.
// The take's recorded length is its file size.
#include "fileio.h"
#include "level_table.h"
#include "wav_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: level_table_tool TAKE RATE CHANNELS BITS\n"
                 "       level_table_tool --save-wav[-durable] OUT TAKE RATE CHANNELS BITS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool durable = argc > 1 && std::strcmp(argv[1], "--save-wav-durable") == 0;
    const bool save = durable || (argc > 1 && std::strcmp(argv[1], "--save-wav") == 0);
    if (argc != (save ? 7 : 5)) return usage();
    char** args = argv + (save ? 3 : 1);
    const std::string take = args[0];
    const int32_t rate = std::atoi(args[1]);
    const int32_t channels = std::atoi(args[2]);
    const int32_t bits = std::atoi(args[3]);
    struct stat st {};
    if (::stat(take.c_str(), &st) != 0) {
        std::fprintf(stderr, "level_table_tool: cannot read %s: %s\n", take.c_str(), std::strerror(errno));
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(st.st_size);

    if (save) {
        const auto result = vexa::capture::write_wav(argv[2], {rate, channels, bits}, take, 0, bytes, {},
                                                     vexa::fileio::Durability::kLater);
        std::string error = result.error;
        if (!result.ok || (durable && !vexa::fileio::make_durable(argv[2], error))) {
            std::fprintf(stderr, "level_table_tool: %s\n", error.c_str());
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(result.data_bytes));
        return 0;
    }
    const auto scan = vexa::review::build_level_table(take, rate, channels, bits, bytes);
    if (!scan.ok) {
        std::fprintf(stderr, "level_table_tool: %s\n", scan.error.c_str());
        return 1;
    }
    std::printf("%d\n", scan.table.count);
    return 0;
}
