/*
 * Starts the recorder as a child process and reports how it ended. The constructor forks; the
 * child points TMPDIR at a fresh takes folder, sends standard error to a file, caps file size when
 * asked and execs the program. wait() reaps the child and fills an Outcome from its status,
 * elapsed time and error file, then removes both paths. The destructor kills and reaps a run that
 * was not waited for.
 */
#include "vexarecord_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace vexarecord_test {

namespace fs = std::filesystem;

Running::Running(const std::vector<std::string>& args, rlim_t file_limit) {
    static int count = 0;
    // The process id plus a per-process counter keeps each run's paths apart, within one test
    // process and across several.
    const std::string id = std::to_string(::getpid()) + "_" + std::to_string(++count);
    err_path_ = fs::temp_directory_path() / ("vexarecord_err_" + id);
    // Each run keeps its takes in a folder of its own, so tests run side
    // by side do not meet the one-recorder-per-user lock.
    takes_ = fs::temp_directory_path() / ("vexarecord_takes_" + id);
    fs::create_directories(takes_);
    // Taken before the fork, so the reported seconds include the child's start-up.
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setenv("TMPDIR", takes_.c_str(), 1);
        const int fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        if (file_limit > 0) {
            const rlimit limit{file_limit, file_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(VEXARECORD_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VEXARECORD_EXE, argv.data());
        ::_exit(127);
    }
}

Running::~Running() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void Running::signal(int sig) const { ::kill(pid_, sig); }

std::string Running::err() const {
    std::ifstream in(err_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome Running::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Cleared so the destructor neither kills nor waits a second time.
    pid_ = -1;
    Outcome r;
    // A run ended by a signal reports status -1 and the signal; a normal exit reports signal 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    r.err = err();
    fs::remove(err_path_);
    fs::remove_all(takes_);
    return r;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Outcome vexarecord(const std::vector<std::string>& args, int interrupt_after_ms, rlim_t file_limit) {
    Running run(args, file_limit);
    if (interrupt_after_ms >= 0) {
        sleep_ms(interrupt_after_ms);
        run.signal(SIGINT);
    }
    return run.wait();
}

bool wait_until_recording(const Running& run) {
    // 100 tries 50 ms apart bound the wait at about five seconds.
    for (int i = 0; i < 100; ++i) {
        if (run.err().find("recording into") != std::string::npos) return true;
        sleep_ms(50);
    }
    return false;
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const Bytes& b, size_t at) {
    // The top byte is widened before its 24-bit shift; bytes 01 02 00 00 give 513. Needs at + 3
    // within b.
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

}  // namespace vexarecord_test
