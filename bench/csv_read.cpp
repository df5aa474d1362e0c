// Reading a ~50 MB categorical CSV (the Soybean data set repeated) through LDX DPT, as a file and as the
// host's text, on one thread: counters MB and rows are per second, peak_added_MB is the resident memory
// the load adds, load_* the machine's one-minute load. "fresh" runs get their memory from the system
// each time (freed blocks go back to it, so every page of the table faults in again); "reused" runs keep
// freed memory in the process between repeats.
// BM_ReadWideCsv reads generated wide tables (10^5 and 10^6 columns of 7 states, 7 or 70 rows) from a
// file: besides the rates and the peak, held_B_per_column is the resident memory a loaded table keeps
// (measured once, fresh) over its columns. Run one case per process (--benchmark_filter) for a peak
// that earlier cases do not blur.
#include "vm_wrapper.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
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

// A header of `cols` names c0, c1, ..., then `rows` rows in which every column runs through its own
// shuffle of the names 0 to 6; written once to a file, line by line through a small buffer (the
// shuffles drawn again for each line), so that the process keeps no freed memory the loads would reuse.
struct WideCsv {
    std::string path;
    size_t bytes = 0;
    WideCsv(size_t cols, size_t rows) {
        path = "/tmp/qz_bench_csv_wide_" + std::to_string(getpid()) + "_" + std::to_string(cols) + "x" +
               std::to_string(rows) + ".csv";
        std::ofstream out(path, std::ios::binary);
        for (size_t c = 0; c < cols; ++c) out << (c ? ",c" : "c") << c;
        out << '\n';
        for (size_t r = 0; r < rows; ++r) {
            std::mt19937 rng(1);
            for (size_t c = 0; c < cols; ++c) {
                char order[] = "0123456";
                std::shuffle(order, order + 7, rng);
                if (c > 0) out << ',';
                out << order[r % 7];
            }
            out << '\n';
        }
        bytes = static_cast<size_t>(out.tellp());
    }
    ~WideCsv() { std::remove(path.c_str()); }
};

const WideCsv& wide_csv(size_t cols, size_t rows) {
    static std::map<std::pair<size_t, size_t>, std::unique_ptr<WideCsv>> made;
    auto& csv = made[{cols, rows}];
    if (!csv) csv = std::make_unique<WideCsv>(cols, rows);
    return *csv;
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

// Runs LDX DPT of the file (text null) or of the host's string in ctx, and checks the row count.
void load_into(void* ctx, const std::string& path, const std::string* text, size_t rows) {
    std::string lines[] = {"HED 1", "DFN '" + path + "'", "LDX DPT;"};
    char* code[] = {lines[0].data(), lines[text ? 0 : 1].data(), lines[2].data()};
    char edp[] = "EDP";
    if (text) ctx_write_reg(ctx, edp, reinterpret_cast<size_t>(text));
    ctx_set_code(ctx, code, 3);
    run_ctx(ctx);
    char nxx[] = "NXX";
    if (ctx_read_reg(ctx, nxx) != rows) throw std::runtime_error("wrong row count");
}

// One LDX DPT of the file (host_text false) or of the host's string, in a new context.
void load_once(const BigCsv& csv, bool host_text) {
    void* ctx = create_ctx();
    load_into(ctx, csv.path, host_text ? &csv.text : nullptr, csv.rows);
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

void BM_ReadWideCsv(benchmark::State& state, bool reused) {
    const auto cols = static_cast<size_t>(state.range(0)), rows = static_cast<size_t>(state.range(1));
    const WideCsv& csv = wide_csv(cols, rows);
    auto load = [&] {
        void* ctx = create_ctx();
        load_into(ctx, csv.path, nullptr, rows);
        destroy_ctx(ctx);
    };
    if (!reused) {
        // What a loaded table keeps, measured at the first run of the shape, before the process has
        // kept any memory the table freed (the benchmark library calls this function several times).
        static std::map<std::pair<size_t, size_t>, double> held;
        if (!held.count({cols, rows})) {
            void* ctx = create_ctx();
            const long before = status_kb("VmRSS");
            load_into(ctx, csv.path, nullptr, rows);
            held[{cols, rows}] = static_cast<double>(status_kb("VmRSS") - before) * 1024.0;
            destroy_ctx(ctx);
        }
        state.counters["held_B_per_column"] = held[{cols, rows}] / static_cast<double>(cols);
    } else {
        keep_freed_memory();
        load(); // grows the heap once
    }
    const long rss_before = status_kb("VmRSS");
    reset_peak();
    const double load_before = load_average();
    for (auto _ : state) load();
    const long peak_added = status_kb("VmHWM") - rss_before;
    const double runs = static_cast<double>(state.iterations());
    state.counters["rows"] =
        benchmark::Counter(runs * static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["MB"] =
        benchmark::Counter(runs * static_cast<double>(csv.bytes) / 1e6, benchmark::Counter::kIsRate);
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
BENCHMARK_CAPTURE(BM_ReadWideCsv, fresh, false)
    ->Args({100000, 7})
    ->Args({100000, 70})
    ->Args({1000000, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReadCsv, file_reused, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReadCsv, host_text_reused, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReadWideCsv, reused, true)
    ->Args({100000, 7})
    ->Args({1000000, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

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
