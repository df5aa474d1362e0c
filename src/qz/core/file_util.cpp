// File helpers shared by the data readers, the interpreter and the log switch.
#include "qz/core/file_util.h"

#include <cstddef>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace QZ {

bool file_exists(const std::string& name) {
    bool all = true;
    size_t start = 0;
    while (true) {
        const size_t comma = name.find(',', start);
        const std::string piece =
            name.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece.empty()) {
            all = false;
        } else {
            // Stat first: a directory would open as an empty stream and a FIFO without a writer
            // would block the open.
            struct stat info {};
            if (::stat(piece.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                all = false;
            } else {
                std::ifstream in(piece);
                if (!in.is_open()) all = false;
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return all;
}

void readandsplit(const std::string& line, std::vector<std::string>* v) {
    size_t start = 0;
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', start)) {
        v->push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    v->push_back(line.substr(start));
}

std::streampos filesize(std::string filename) {
    std::ifstream in(filename, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return -1;
    return in.tellg();
}

} // namespace QZ
