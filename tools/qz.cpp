// The example host: runs a program of the command language in one context and prints what the
// program prints. `qz FILE` runs FILE, `qz -` reads the program from standard input; one program
// line per text line. A failing line is reported as "qz: line N: MESSAGE" on standard error
// (N counted from 1) with exit status 1.
#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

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
