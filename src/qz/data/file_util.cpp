// File helpers shared by the data readers, the interpreter and the log switch.
#include "qz/data/file_util.h"

#include <fstream>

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
            std::ifstream in(piece);
            if (!in.is_open()) all = false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return all;
}

} // namespace QZ
