// rusage_run COMMAND [ARGS...]: runs the command, waits for it, and prints
// the CPU time it used (user + system, milliseconds, from the kernel's
// per-process accounting, which /usr/bin/time rounds away for small figures)
// and its peak resident memory. Exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rusage_run COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0) {
        std::perror("rusage_run");
        return 1;
    }
    const double user_ms = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    const double sys_ms = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    std::printf("cpu_ms %.1f user_ms %.1f sys_ms %.1f max_rss_kb %ld\n", user_ms + sys_ms, user_ms, sys_ms,
                usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
