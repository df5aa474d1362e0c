// File helpers shared by the data readers, the interpreter and the log switch.
#pragma once

#include <string>

namespace QZ {

// True when every file of the comma-separated list `name` opens for reading; every piece is
// tried, also after one has failed. An empty name, or one with an empty piece, gives false.
bool file_exists(const std::string& name);

} // namespace QZ
