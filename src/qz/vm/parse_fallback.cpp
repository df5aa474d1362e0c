// Stand-in for the command-language parser until it is linked in: the parser's own definition
// of vm_t::parse replaces this weak one. Programs of comments and blank lines run; any other
// line is refused.
#include <stdexcept>

#include "qz/vm/vm.h"

namespace QZ {

__attribute__((weak)) bool vm_t::parse(bool) {
    const size_t lines = code ? code->size() : 0;
    while (get(LNN) < lines) {
        const std::string& line = (*code)[get(LNN)];
        if (!line.empty() && line[0] != '#') throw std::logic_error("operation not available");
        set(LNN, get(LNN) + 1);
    }
    set(LNN, size_t{0});
    return true;
}

} // namespace QZ
