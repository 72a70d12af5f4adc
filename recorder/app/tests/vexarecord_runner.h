// Running the vexarecord program from the tests: in the background with its
// standard error going to a file, with a signal sent while it runs, or to
// the end; and reading back the little-endian files it writes.
#ifndef VEXA_APP_TESTS_VEXARECORD_RUNNER_H
#define VEXA_APP_TESTS_VEXARECORD_RUNNER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexarecord_test {

using Bytes = std::vector<unsigned char>;

struct Outcome {
    int status = -1;
    int signal = 0;  // the signal that ended it, if one did
    std::string err;
    double seconds = 0;  // from start to end
};

// vexarecord started in the background with `args`, its standard error
// going to a file. A `file_limit` above 0 caps the size of the files it
// writes (RLIMIT_FSIZE). The destructor kills a run not waited for.
class Running {
public:
    explicit Running(const std::vector<std::string>& args, rlim_t file_limit = 0);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void signal(int sig) const;
    // What it has written to standard error so far.
    std::string err() const;
    Outcome wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path err_path_;
    std::filesystem::path takes_;
    std::chrono::steady_clock::time_point started_;
};

void sleep_ms(int ms);

// Runs vexarecord with `args`; with `interrupt_after_ms` >= 0, sends SIGINT
// that long after the start.
Outcome vexarecord(const std::vector<std::string>& args, int interrupt_after_ms = -1, rlim_t file_limit = 0);

// Waits (bounded) until the running recorder has said where it records.
bool wait_until_recording(const Running& run);

Bytes read_file(const std::filesystem::path& p);
uint32_t u32(const Bytes& b, size_t at);

}  // namespace vexarecord_test

#endif
