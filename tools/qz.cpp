// The example host: runs a program of the command language in one context and prints what the
// program prints. `qz FILE` runs FILE, `qz -` reads the program from standard input, `qz --help`
// prints the usage; one program line per text line. A failing line is reported as
// "qz: line N: MESSAGE" on standard error (N counted from 1) with exit status 1; a wrong call
// prints the usage on standard error with status 2; a run during which SIGINT arrived (Ctrl-C,
// which stops long operations early) says so on standard error and exits with 130. When standard
// error is a terminal, long operations (prediction, scoring, sampling, structure learning) show
// their phase and a progress bar there, and estimation shows "ESTIMATE step S of N, objective F,
// gradient norm G", unless the program installs its own optimizer progress hook. A status line is
// cleared before the program's next output, so the two never share a line of the terminal.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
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

// Width of the status line (a progress bar or the estimation line) now on the terminal, 0 when
// none is shown.
std::size_t status_width = 0;

void clear_status_line() {
    if (status_width == 0) return;
    std::cerr << '\r' << std::string(status_width, ' ') << '\r' << std::flush;
    status_width = 0;
}

// Draws `line` over the status line, padded to cover a longer earlier one.
void draw_status_line(std::string line) {
    const std::size_t width = line.size();
    if (width < status_width) line += std::string(status_width - width, ' ');
    status_width = std::max(width, status_width);
    std::cerr << '\r' << line << std::flush;
}

// Standard output's buffer while the program runs: clears the status line before the program
// prints, so that an estimation that converged before its last iteration, or a phase cut short,
// does not leave its line in front of the output.
class StatusClearingBuf : public std::streambuf {
public:
    explicit StatusClearingBuf(std::streambuf* inner) : inner_(inner) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return inner_->pubsync() == 0 ? traits_type::not_eof(c) : c;
        clear_status_line();
        return inner_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        clear_status_line();
        return inner_->sputn(s, n);
    }
    int sync() override { return inner_->pubsync(); }

private:
    std::streambuf* inner_;
};

// The progress callback of register CBP: redraws "PHASE bar step/total" in place on standard
// error whenever the percentage or the phase changes, and clears the line once the phase is
// complete.
void show_progress(std::size_t step, std::size_t total, const char* phase) {
    static std::string last_phase;
    static std::size_t last_percent = 101;
    if (total == 0) return;
    const std::string label = phase != nullptr ? phase : "";
    if (step >= total) {
        clear_status_line();
        last_phase.clear();
        return;
    }
    const std::size_t percent = step * 100 / total;
    if (label == last_phase && percent == last_percent) return;
    last_phase = label;
    last_percent = percent;
    std::ostringstream line;
    line << label << ' ' << QZ::LBar{step, total, BAR_LENGTH} << ' ' << step << '/' << total;
    draw_status_line(line.str());
}

// The context whose estimation the progress hook reports on.
void* hook_ctx = nullptr;

// Redraws "ESTIMATE step S of N, objective F, gradient norm G" in place; clears it after the last
// step (a run that converges earlier is cleared before the program's next output).
template <typename idx_t, typename val_t>
void show_estimate(const QZ::OptState<idx_t, val_t>* st) {
    std::string line =
        "ESTIMATE step " + std::to_string(st->iter) + " of " + std::to_string(st->maxIter) + ", objective ";
    if constexpr (std::is_floating_point_v<val_t>) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g, gradient norm %.3g", static_cast<double>(st->fval),
                      static_cast<double>(st->norm));
        line += buf;
    } else {
        line += std::to_string(st->fval) + ", gradient norm " + std::to_string(st->norm);
    }
    if (st->iter >= st->maxIter) {
        clear_status_line();
        return;
    }
    draw_status_line(std::move(line));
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
    const std::size_t i = ctx_read_reg(hook_ctx, "IDX") & 0xFFu, v = ctx_read_reg(hook_ctx, "VAL") & 0xFFu;
    switch (i) {
    case QZ::codes::idxUINT8:
        show_estimate_of<std::uint8_t>(v, state);
        break;
    case QZ::codes::idxUINT16:
        show_estimate_of<std::uint16_t>(v, state);
        break;
    case QZ::codes::idxUINT32:
        show_estimate_of<std::uint32_t>(v, state);
        break;
    case QZ::codes::idxUINT64:
        show_estimate_of<std::uint64_t>(v, state);
        break;
    default:
        break;
    }
}

constexpr char USAGE[] =
    "usage: qz FILE      run the program in FILE\n"
    "       qz -         run the program read from standard input\n"
    "       qz --help    print this text\n"
    "\n"
    "Runs a program of the qz command language in one context and prints what it prints.\n"
    "File names in the program are taken relative to the working directory. The language\n"
    "is described in docs/reference.md of the qz sources.\n"
    "\n"
    "Exit status: 0 when the program ran to its end, 1 when a line failed, 2 for a wrong\n"
    "call or a file that cannot be opened, 130 when Ctrl-C interrupted the run (a first\n"
    "Ctrl-C stops long operations early, a second one ends the process at once).\n";

// The interrupt flag ctrlchandler clears; the run leaves it clear after a SIGINT.
bool interrupted() {
    return !__atomic_load_n(&__run, __ATOMIC_RELAXED);
}

// At most this many bytes of a failing line are echoed, then "...".
constexpr std::size_t ECHO_BYTES = 200;

// The length of the UTF-8 character that begins at s[i] when it is well formed and no C1 control
// (U+0080 to U+009F), else 0.
std::size_t shown_utf8_length(const std::string& s, std::size_t i) {
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no characters.
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < 0xA0) return 0;
    return n;
}

// The failing line as shown on the terminal: its first ECHO_BYTES bytes, then "..." when it is longer;
// control bytes (below 0x20, 0x7f, and the C1 controls, raw or as UTF-8) and every byte that is not
// part of a well-formed UTF-8 character as \xHH, so that a line holding an escape sequence cannot drive
// the terminal, while its other characters show as written.
std::string printable(const std::string& line) {
    static const char HEX[] = "0123456789abcdef";
    std::string shown;
    std::size_t i = 0;
    while (i < line.size() && i < ECHO_BYTES) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b >= 0x20 && b < 0x7f) {
            shown += line[i++];
            continue;
        }
        if (const std::size_t n = b >= 0x80 ? shown_utf8_length(line, i) : 0; n > 0) {
            shown.append(line, i, n);
            i += n;
            continue;
        }
        shown += "\\x";
        shown += HEX[b >> 4];
        shown += HEX[b & 15];
        ++i;
    }
    if (i < line.size()) shown += "...";
    return shown;
}

} // namespace

int main(int argc, char** argv) {
    const std::string arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::cout << USAGE;
        return 0;
    }
    // Exactly one argument: "-" or a file name (one that begins with "-" is written ./-name).
    if (argc != 2 || arg.empty() || (arg[0] == '-' && arg != "-")) {
        if (argc == 2 && !arg.empty()) std::cerr << "qz: unknown option " << arg << "\n";
        std::cerr << USAGE;
        return 2;
    }
    const std::string path = arg;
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
        ctx_write_reg(ctx, "CBP", reinterpret_cast<std::size_t>(&show_progress));
        hook_ctx = ctx;
        ctx_write_reg(ctx, "CBO", reinterpret_cast<std::size_t>(&show_estimate_progress));
    }
    std::vector<char*> text;
    text.reserve(lines.size());
    for (std::string& l : lines) text.push_back(l.data());
    ctx_set_code(ctx, text.data(), text.size());

    StatusClearingBuf clearing(std::cout.rdbuf());
    std::streambuf* const stdout_buf = std::cout.rdbuf(&clearing);
    int status = 0;
    try {
        run_ctx(ctx);
    } catch (const std::exception& e) {
        const size_t line = ctx_read_reg(ctx, "LNN");
        std::cout.flush();
        clear_status_line();
        // The line as written follows the message, which may only name a register or a value.
        std::cerr << "qz: line " << line + 1 << ": " << e.what() << "\n";
        if (line < lines.size()) std::cerr << "  " << printable(lines[line]) << "\n";
        status = 1;
    }
    std::cout.flush();
    clear_status_line();
    std::cout.rdbuf(stdout_buf);
    destroy_ctx(ctx);
    if (interrupted()) {
        // Operations after the interrupt stopped early too: whatever the program printed is partial.
        std::cerr << "qz: interrupted: long operations stopped early, so the results are incomplete\n";
        return 130;
    }
    return status;
}
