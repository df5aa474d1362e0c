// "Busy machine" mode of the benchmarks: with --busy on the command line (removed before the benchmark
// library sees the arguments), one spinning process per core of the affinity mask runs for the whole run,
// so that every figure can be taken with and without competition for the cores.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench_busy {

class BusyMachine {
public:
    // Takes --busy out of argv and, when it was there, starts the spinners.
    BusyMachine(int& argc, char** argv) {
        bool busy = false;
        int out = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--busy") == 0)
                busy = true;
            else
                argv[out++] = argv[i];
        }
        argc = out;
        if (!busy) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        const pid_t parent = getpid();
        for (int i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
                if (getppid() != parent) _exit(0);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) spinners.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (const pid_t pid : spinners) kill(pid, SIGKILL);
        for (const pid_t pid : spinners) waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    bool busy() const { return !spinners.empty(); }

private:
    std::vector<pid_t> spinners;
};

} // namespace bench_busy

// main() of a benchmark executable that accepts --busy.
#define QZ_BENCHMARK_MAIN_WITH_BUSY_MODE()                                                                   \
    int main(int argc, char** argv) {                                                                        \
        bench_busy::BusyMachine machine(argc, argv);                                                         \
        benchmark::AddCustomContext("busy_machine", machine.busy() ? "yes" : "no");                          \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                    \
        benchmark::RunSpecifiedBenchmarks();                                                                 \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }
