// File helpers shared by the data readers, the interpreter and the log switch.
#pragma once

#include <ios>
#include <string>
#include <vector>

namespace QZ {

// True when every file of the comma-separated list `name` is a regular file (after following links)
// that opens for reading; every piece is tried, also after one has failed. An empty name, one with
// an empty piece, a directory, a FIFO or a device gives false.
bool file_exists(const std::string& name);

// Appends to v the fields of line split at every ","; an empty line gives one empty field and a
// line ending with "," an empty last field. v is not cleared first.
void readandsplit(const std::string& line, std::vector<std::string>* v);

// The size of the named file in bytes, -1 when it cannot be opened.
std::streampos filesize(std::string filename);

} // namespace QZ
