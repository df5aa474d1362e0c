// A file written beside its target under a fresh name and renamed over the target once complete.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "qz/core/messages/io.h"

namespace QZ {

// A file created beside the target under a fresh name, renamed over the target by commit and
// removed otherwise, so that the target is either the old file or the complete new one. The target must
// be a regular file or none: the rename would put a plain file in place of a device, a FIFO or a
// directory (in place of /dev/null, for a process run as root).
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            throw std::logic_error(msg::NOT_A_REGULAR_FILE);
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = target + ".tmp" + std::to_string(::getpid()) + "." +
                                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                name_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST) break;
        }
        throw std::logic_error(msg::cannot_create_beside(std::strerror(errno)));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!name_.empty()) std::remove(name_.c_str());
    }
    const std::string& name() const { return name_; }

    // The file's name, which this object no longer removes: the caller does.
    std::string release() { return std::exchange(name_, std::string()); }
    void commit(const std::string& target) {
        if (std::rename(name_.c_str(), target.c_str()) != 0)
            throw std::logic_error(msg::cannot_replace(std::strerror(errno)));
        name_.clear();
    }

private:
    std::string name_;
};

} // namespace QZ
