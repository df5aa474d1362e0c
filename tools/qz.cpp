// The example host: runs a program of the command language in one context and prints what the
// program prints. `qz FILE` runs FILE, `qz -` reads the program from standard input; one program
// line per text line. A failing line is reported as "qz: line N: MESSAGE" on standard error
// (N counted from 1) with exit status 1. When standard error is a terminal, long operations
// (prediction, scoring, sampling, structure learning) show their phase and a progress bar there, and
// estimation shows "ESTIMATE iteration/maximum objective gradient-norm", unless the program installs its own
// optimizer progress hook.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/codes.h"
#include "qz/opt/opt_state.h"
#include "qz/vm/outlog.h"
#include "vm_wrapper.h"

namespace {

std::vector<std::string> read_lines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A file with CRLF line ends gives the same lines as one with LF ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

constexpr std::size_t BAR_LENGTH = 40;

// The progress callback of register CBP: redraws "PHASE bar step/total" in place on standard
// error whenever the percentage or the phase changes, and clears the line once the phase is
// complete.
void show_progress(std::size_t step, std::size_t total, const char* phase) {
    static std::string last_phase;
    static std::size_t last_percent = 101;
    if (total == 0) return;
    const std::string label = phase != nullptr ? phase : "";
    if (step >= total) {
        std::cerr << '\r' << std::string(label.size() + BAR_LENGTH + 24, ' ') << '\r' << std::flush;
        last_phase.clear();
        return;
    }
    const std::size_t percent = step * 100 / total;
    if (label == last_phase && percent == last_percent) return;
    last_phase = label;
    last_percent = percent;
    std::cerr << '\r' << label << ' ' << QZ::LBar{step, total, BAR_LENGTH} << ' ' << step << '/' << total
              << std::flush;
}

// The context whose estimation the progress hook reports on.
void* hook_ctx = nullptr;

// Width of the estimation line on the terminal, 0 when none is shown.
std::size_t estimate_width = 0;

void clear_estimate_line() {
    if (estimate_width == 0) return;
    std::cerr << '\r' << std::string(estimate_width, ' ') << '\r' << std::flush;
    estimate_width = 0;
}

// Redraws "ESTIMATE iteration/maximum objective gradient-norm" in place; clears it after the last step (a run
// that converges earlier is cleared when the program ends).
template <typename idx_t, typename val_t>
void show_estimate(const QZ::OptState<idx_t, val_t>* st) {
    std::string line = "ESTIMATE " + std::to_string(st->iter) + '/' + std::to_string(st->maxIter) + ' ';
    if constexpr (std::is_floating_point_v<val_t>) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g %.3g", static_cast<double>(st->fval), static_cast<double>(st->norm));
        line += buf;
    } else {
        line += std::to_string(st->fval) + ' ' + std::to_string(st->norm);
    }
    if (st->iter >= st->maxIter) {
        clear_estimate_line();
        return;
    }
    const std::size_t width = line.size();
    if (width < estimate_width) line += std::string(estimate_width - width, ' ');
    estimate_width = std::max(width, estimate_width);
    std::cerr << '\r' << line << std::flush;
}

template <typename idx_t>
void show_estimate_of(std::size_t val_code, void* state) {
    if (val_code == QZ::codes::valFLT32)
        show_estimate(static_cast<QZ::OptState<idx_t, float>*>(state));
    else if (val_code == QZ::codes::valFLT64 || val_code == QZ::codes::valFLTMPREC)
        show_estimate(static_cast<QZ::OptState<idx_t, double>*>(state));
    else
        show_estimate(static_cast<QZ::OptState<idx_t, idx_t>*>(state));
}

// The optimizer progress hook of register CBO: the state record's layout follows the context's numeric
// configuration (registers IDX and VAL).
void show_estimate_progress(void* state) {
    char idx[] = "IDX", val[] = "VAL";
    const std::size_t i = ctx_read_reg(hook_ctx, idx) & 0xFFu, v = ctx_read_reg(hook_ctx, val) & 0xFFu;
    switch (i) {
    case QZ::codes::idxUINT8: show_estimate_of<std::uint8_t>(v, state); break;
    case QZ::codes::idxUINT16: show_estimate_of<std::uint16_t>(v, state); break;
    case QZ::codes::idxUINT32: show_estimate_of<std::uint32_t>(v, state); break;
    case QZ::codes::idxUINT64: show_estimate_of<std::uint64_t>(v, state); break;
    default: break;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qz FILE   (qz - reads the program from standard input)\n";
        return 2;
    }
    const std::string path = argv[1];
    std::vector<std::string> lines;
    if (path == "-") {
        lines = read_lines(std::cin);
    } else {
        std::ifstream in(path);
        if (!in) {
            std::cerr << "qz: cannot open " << path << "\n";
            return 2;
        }
        lines = read_lines(in);
    }

    std::signal(SIGINT, ctrlchandler);
    void* ctx = create_ctx();
    if (isatty(STDERR_FILENO) != 0) {
        char cbp[] = "CBP";
        ctx_write_reg(ctx, cbp, reinterpret_cast<std::size_t>(&show_progress));
        hook_ctx = ctx;
        char cbo[] = "CBO";
        ctx_write_reg(ctx, cbo, reinterpret_cast<std::size_t>(&show_estimate_progress));
    }
    std::vector<char*> text;
    text.reserve(lines.size());
    for (std::string& l : lines) text.push_back(l.data());
    ctx_set_code(ctx, text.data(), text.size());

    int status = 0;
    try {
        run_ctx(ctx);
        clear_estimate_line();
    } catch (const std::exception& e) {
        clear_estimate_line();
        char lnn[] = "LNN";
        const size_t line = ctx_read_reg(ctx, lnn);
        std::cout.flush();
        std::cerr << "qz: line " << line + 1 << ": " << e.what() << "\n";
        status = 1;
    }
    destroy_ctx(ctx);
    return status;
}
