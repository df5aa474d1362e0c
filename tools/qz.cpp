// The example host: runs a program of the command language in one context and prints what the
// program prints. `qz FILE` runs FILE, `qz -` reads the program from standard input; one program
// line per text line. A failing line is reported as "qz: line N: MESSAGE" on standard error
// (N counted from 1) with exit status 1. When standard error is a terminal, long operations
// (prediction, scoring, sampling, structure learning) show their phase and a progress bar there.
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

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
    }
    std::vector<char*> text;
    text.reserve(lines.size());
    for (std::string& l : lines) text.push_back(l.data());
    ctx_set_code(ctx, text.data(), text.size());

    int status = 0;
    try {
        run_ctx(ctx);
    } catch (const std::exception& e) {
        char lnn[] = "LNN";
        const size_t line = ctx_read_reg(ctx, lnn);
        std::cout.flush();
        std::cerr << "qz: line " << line + 1 << ": " << e.what() << "\n";
        status = 1;
    }
    destroy_ctx(ctx);
    return status;
}
