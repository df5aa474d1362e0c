// Reading a ~50 MB categorical CSV (the Soybean data set repeated) through LDX DPT, as a file and as the
// host's text, on one thread: counters MB and rows are per second, peak_added_MB is the resident memory
// the load adds, load_* the machine's one-minute load. "fresh" runs get their memory from the system
// each time (freed blocks go back to it, so every page of the table faults in again); "reused" runs keep
// freed memory in the process between repeats.
#include "vm_wrapper.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t TARGET_BYTES = 50u << 20;

std::string fixture(const std::string& name) {
    return std::string(QZ_FIXTURE_DIR) + "/" + name;
}

// The Soybean header, then its data lines repeated until the text holds TARGET_BYTES; written once to
// a file beside it.
struct BigCsv {
    std::string text;
    std::string path;
    size_t rows = 0;
    BigCsv() {
        std::ifstream in(fixture("Soybean.csv"), std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t body = all.find('\n') + 1;
        if (body == 0 || body >= all.size()) throw std::runtime_error("Soybean.csv not found");
        size_t lines_per_copy = 0;
        for (size_t i = body; i < all.size(); ++i) lines_per_copy += all[i] == '\n';
        text = all.substr(0, body);
        while (text.size() < TARGET_BYTES) {
            text.append(all, body, std::string::npos);
            rows += lines_per_copy;
        }
        path = "/tmp/qz_bench_csv_read_" + std::to_string(getpid()) + ".csv";
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    ~BigCsv() { std::remove(path.c_str()); }
};

const BigCsv& big_csv() {
    static const BigCsv csv;
    return csv;
}

// Resident and peak resident memory of the process in kB (VmRSS, VmHWM).
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
    return -1;
}

// Resets the peak resident memory to the current one (Linux).
void reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

double load_average() {
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

void keep_freed_memory() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// One LDX DPT of the file (host_text false) or of the host's string, in a new context.
void load_once(const BigCsv& csv, bool host_text) {
    void* ctx = create_ctx();
    std::string lines[] = {"HED 1", "DFN '" + csv.path + "'", "LDX DPT;"};
    char* code[] = {lines[0].data(), lines[host_text ? 0 : 1].data(), lines[2].data()};
    char edp[] = "EDP";
    if (host_text) ctx_write_reg(ctx, edp, reinterpret_cast<size_t>(&csv.text));
    ctx_set_code(ctx, code, 3);
    run_ctx(ctx);
    char nxx[] = "NXX";
    if (ctx_read_reg(ctx, nxx) != csv.rows) throw std::runtime_error("wrong row count");
    destroy_ctx(ctx);
}

void BM_ReadCsv(benchmark::State& state, bool host_text, bool reused) {
    const BigCsv& csv = big_csv();
    if (reused) {
        keep_freed_memory();
        load_once(csv, host_text); // grows the heap once
    }
    const long rss_before = status_kb("VmRSS");
    reset_peak();
    const double load_before = load_average();
    for (auto _ : state) load_once(csv, host_text);
    const long peak_added = status_kb("VmHWM") - rss_before;
    state.counters["MB"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                  static_cast<double>(csv.text.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
    state.counters["rows"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(csv.rows), benchmark::Counter::kIsRate);
    state.counters["peak_added_MB"] = static_cast<double>(peak_added) / 1024.0;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

// Fresh memory first: keeping freed memory cannot be undone within the process.
BENCHMARK_CAPTURE(BM_ReadCsv, file_fresh, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReadCsv, host_text_fresh, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReadCsv, file_reused, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReadCsv, host_text_reused, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    const BigCsv& csv = big_csv();
    benchmark::AddCustomContext("csv_bytes", std::to_string(csv.text.size()));
    benchmark::AddCustomContext("csv_rows", std::to_string(csv.rows));
    char load[32];
    std::snprintf(load, sizeof load, "%.2f", load_average());
    benchmark::AddCustomContext("load_average_1min", load);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
