// The output channel of a context (QZ::Outlog) and the text progress bar QZ::LBar.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace QZ {

// A stream that collects text until it is flushed, then writes it through to the host's stream
// and, while a log file is open, appends it to the log file behind the milliseconds since the
// channel was made and a blank.
class Outlog : public std::ostream {
public:
    class LogStreamBuf : public std::stringbuf {
    public:
        explicit LogStreamBuf(std::ostream* _c);
        ~LogStreamBuf() override;

        // Hands the text written since the last flush on; answers 0.
        int sync() override;
        // Calls every listener with s, in list order.
        void send(std::string s);

        const std::chrono::steady_clock::time_point start_time;
        std::list<std::function<void(std::string)>> F;
        std::ofstream* fout = nullptr; // the open log file, owned
        std::ostream* lout;            // the host's stream, borrowed
        std::string last;
        std::list<std::string> logbuf;
    };

    // _c is the host's std::ostream.
    explicit Outlog(void* _c);
    // Closes the log file; text not yet flushed is discarded.
    ~Outlog() override;

    // Opens fn for appending (created when missing) and makes it the log file, replacing one
    // open before. Throws std::logic_error naming the file when it cannot be opened; the log
    // open before, if any, then stays in place.
    void startLog(std::string* fn);
    // Closes the log file, if one is open.
    void stopLog();
    // Empties the message history.
    void clearLog();
    bool logging() const { return buffer.fout != nullptr; }

    LogStreamBuf buffer;
};

// A text progress bar of `length` characters for `current` of `total` steps.
struct LBar {
    std::size_t current;
    std::size_t total;
    std::size_t length;
};

// Prints the bar: filled cells "█" and empty cells "░" while current < total, blanks once done.
// Nothing else is printed and the stream is not flushed. A total of 0 prints a finished bar.
std::ostream& operator<<(std::ostream& stream, const LBar& lb);

} // namespace QZ
