// Output channel: write-through to the host's stream and the timestamped log file.
#include "qz/vm/outlog.h"
#include "qz/core/messages/interpreter.h"

#include <chrono>
#include <cstddef>
#include <fstream>
#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace QZ {

// Gathers written text in a string buffer and hands it on at each flush: first to the listeners,
// then to the host's stream, then to the log file if one is open. A null fout means no log is
// open, and startLog, stopLog and sync all rely on that.
Outlog::LogStreamBuf::LogStreamBuf(std::ostream* _c)
    : std::stringbuf(std::ios_base::in | std::ios_base::out), start_time(std::chrono::steady_clock::now()),
      lout(_c) {}

Outlog::LogStreamBuf::~LogStreamBuf() {
    delete fout;
}

int Outlog::LogStreamBuf::sync() {
    const std::string text = str();
    // Listeners and last get the text without its final character: "ab\n" reaches them as "ab",
    // while both streams get it whole.
    std::string message = text.empty() ? std::string() : text.substr(0, text.size() - 1);
    send(message);
    last = std::move(message);
    if (lout != nullptr) {
        lout->write(text.data(), static_cast<std::streamsize>(text.size()));
        lout->flush();
    }
    if (fout != nullptr) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_time);
        *fout << static_cast<long long>(ms.count()) << ' ';
        fout->write(text.data(), static_cast<std::streamsize>(text.size()));
        fout->flush();
    }
    // Without this, the next flush would send the same text again.
    str(std::string());
    return 0;
}

void Outlog::LogStreamBuf::send(std::string s) {
    for (auto& f : F) f(s);
}

// The base starts with no buffer because the member is not built yet; rdbuf then attaches it and
// clears the error state a null buffer sets.
Outlog::Outlog(void* _c) : std::ostream(nullptr), buffer(static_cast<std::ostream*>(_c)) {
    rdbuf(&buffer);
}

Outlog::~Outlog() {
    stopLog();
    // Text not flushed yet is dropped rather than written by the stream's teardown.
    buffer.str(std::string());
}

void Outlog::startLog(std::string* fn) {
    auto file = std::make_unique<std::ofstream>(*fn, std::ios::app);
    if (!file->is_open()) throw std::logic_error(msg::cannot_open_logfile(*fn));
    // The old log is closed only once the new file is open, so a failed open leaves it running.
    stopLog();
    buffer.fout = file.release();
}

void Outlog::stopLog() {
    if (buffer.fout == nullptr) return;
    buffer.fout->close();
    delete buffer.fout;
    buffer.fout = nullptr;
}

void Outlog::clearLog() {
    buffer.logbuf.clear();
}

std::ostream& operator<<(std::ostream& stream, const LBar& lb) {
    // Integer division rounds down twice: 1 of 3 at length 10 gives 33, then 3 filled cells.
    const std::size_t state = lb.total == 0 ? 100 : lb.current * 100 / lb.total;
    const std::size_t converted = lb.length * state / 100;
    const bool running = lb.current < lb.total;
    for (std::size_t i = 0; i < converted; ++i) stream << (running ? "\u2588" : " ");
    for (std::size_t i = converted; i < lb.length; ++i) stream << (running ? "\u2591" : " ");
    return stream;
}

} // namespace QZ
