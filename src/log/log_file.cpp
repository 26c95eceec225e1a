// SPDX-License-Identifier: MIT
#include "log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/pattern_formatter.h>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {
namespace {

[[noreturn]] void failOpening(const std::string& name, int error) {
    throw spdlog::spdlog_ex("Failed opening file " + name + " for writing", error);
}

// All before the last '/': the directory the file goes into.
std::string parentOf(const std::string& name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Removes the directories createParents made, deepest first, each only if
// nothing has been put into it meanwhile (rmdir removes only an empty
// directory). After "a/../b" the last made is not below the first, so every
// one is tried.
void removeCreated(const std::vector<std::string>& created) {
    for (auto at = created.rbegin(); at != created.rend(); ++at) ::rmdir(at->c_str());
}

// Creates the missing parent directories of `name`, level by level (each
// prefix up to a '/', then the whole parent; a level stat() does not find
// is made with mode 0755), and appends each one made to `created`: exactly
// what a failed open has to remove, whatever ".", ".." or "//" the name
// holds and however long it is. A level that appears between stat() and
// mkdir() was made by another opener, here or in another process: it is
// taken as found and never removed as ours. Returns 0, or the errno of
// the level that could not be made.
int createParents(const std::string& name, std::vector<std::string>& created) {
    const std::string parent = parentOf(name);
    if (parent.empty() || exists(parent)) return 0;
    std::size_t from = 0;
    do {
        std::size_t end = parent.find('/', from);
        if (end == std::string::npos) end = parent.size();
        std::string level = parent.substr(0, end);
        if (!level.empty() && !exists(level)) {
            // Recorded before it is made, so that a full memory cannot
            // leave a directory made and not removed.
            created.push_back(std::move(level));
            if (::mkdir(created.back().c_str(), 0755) != 0) {
                const int error = errno;
                created.pop_back();
                // Should it be no directory, the next level or the open
                // fails as it would have anyway.
                if (error != EEXIST) return error;
            }
        }
        from = end + 1;
    } while (from < parent.size());
    return 0;
}

// `name` as seen from the working directory now: a relative name is put
// below getcwd(). Where the working directory has no name (it was
// removed), the name stays relative; see nameOfOpenFile.
std::string absolute(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    std::vector<char> directory(256);
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return name;
        directory.resize(directory.size() * 2);
    }
    std::string path = directory.data();
    if (path.back() != '/') path += '/';
    return path + name;
}

// The name the kernel keeps for the file open on `descriptor`, for a
// relative name that absolute() could not anchor: from a removed working
// directory a name opens only by leading out of it through "..", and after
// a chdir() it would lead to another file. The kernel's name has every
// symbolic link resolved, and is taken only if it leads to this very file;
// otherwise `relative` is given back.
std::string nameOfOpenFile(int descriptor, const std::string& relative) {
    char target[PATH_MAX];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target || target[0] != '/') return relative;
    std::string name(target, static_cast<std::size_t>(length));
    // A file unlinked meanwhile reads "<name> (deleted)"; a file outside
    // the process's root has a name that leads elsewhere from inside it.
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0 || ::stat(name.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino)
        return relative;
    return name;
}

// Opens `name` for appending (creating it 0666 less the umask), with
// its missing parents made first under Parents::Create. Another opener's
// failed open may remove a parent this one found, or made, between the
// two steps; the open then meets ENOENT and makes what is missing again,
// a few times before it gives up. Only a failure that stands removes the
// directories made: removed on the way, they would be gone under another
// opener that found them meanwhile, which would then have to make them
// again, and so on.
int openAppending(const std::string& name, LogFile::Parents parents) {
    constexpr int kAttempts = 8;
    const std::string parent = parentOf(name);
    if (parents == LogFile::Parents::MustExist && !parent.empty() && !exists(parent)) failOpening(name, errno);
    std::vector<std::string> created;
    try {
        for (int attempt = 1;; ++attempt) {
            int error = parents == LogFile::Parents::Create ? createParents(name, created) : 0;
            if (error == 0) {
                const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                if (descriptor >= 0) return descriptor;
                error = errno;
            }
            if (error != ENOENT || parents != LogFile::Parents::Create || parent.empty() || attempt == kAttempts)
                failOpening(name, error);
        }
    } catch (...) {
        removeCreated(created);
        throw;
    }
}

}  // namespace

std::shared_ptr<LogFile> LogFile::open(const std::string& name, Parents parents,
                                       std::unique_ptr<spdlog::formatter> formatter) {
    // The file system sees the name as a C string: "run.log\0x" would open
    // and truncate run.log, a file nobody named.
    if (name.find('\0') != std::string::npos) throw std::invalid_argument("the file name holds a NUL byte");
    std::string anchored = absolute(name);
    const int descriptor = openAppending(name, parents);
    try {
        if (anchored.front() != '/') anchored = nameOfOpenFile(descriptor, anchored);
        return std::shared_ptr<LogFile>(new LogFile(descriptor, name, std::move(anchored), std::move(formatter)));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

std::shared_ptr<LogFile> LogFile::reopen(std::unique_ptr<spdlog::formatter> formatter) const {
    // Rotation moves the file, not its directory: a directory that is gone
    // was removed on purpose, and stays gone.
    return open(anchored_, Parents::MustExist, std::move(formatter));
}

LogFile::LogFile(int descriptor, std::string name, std::string anchored,
                 std::unique_ptr<spdlog::formatter> formatter)
    : descriptor_(descriptor), name_(std::move(name)), anchored_(std::move(anchored)),
      formatter_(std::move(formatter)) {
    pending_.reserve(kBatch);
}

LogFile::~LogFile() {
    try {
        flush();
    } catch (...) {
        // Nobody to tell: the error handler belongs to a logger that no
        // longer holds this file.
    }
    ::close(descriptor_);
}

void LogFile::log(const spdlog::details::log_msg& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct Waiting {
        LogFile& file;
        ~Waiting() { file.waiting_.store(file.pending_.size() > 0, std::memory_order_release); }
    } waiting{*this};
    const std::size_t start = pending_.size();
    formatter_->format(msg, pending_);
    const std::size_t size = pending_.size();
    if (size > start) recordsEndLines_ = pending_[size - 1] == '\n';
    // The records before this one, when this one would take the batch
    // past its size.
    if (start > 0 && size > kBatch) writeOut(start);
    if (msg.level >= spdlog::level::debug || pending_.size() > kBatch) writeOut(pending_.size());
}

void LogFile::flush() {
    if (!waiting_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.store(false, std::memory_order_release);
    writeOut(pending_.size());
}

void LogFile::set_pattern(const std::string& pattern) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void LogFile::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    std::lock_guard<std::mutex> lock(mutex_);
    formatter_ = std::move(formatter);
}

void LogFile::truncate() {
    if (::ftruncate(descriptor_, 0) != 0 && errno != EINVAL)
        throw std::system_error(errno, std::generic_category(), "cannot empty the log file " + name_);
}

void LogFile::writeOut(std::size_t end) {
    if (end == 0) return;
    const char* data = pending_.data();
    // After a cut record, a line break first, in the same write.
    const bool mend = cut_ && recordsEndLines_;
    char lineBreak = '\n';
    iovec parts[2] = {{&lineBreak, mend ? std::size_t{1} : std::size_t{0}}, {const_cast<char*>(data), end}};
    int error = 0;
    while (parts[0].iov_len + parts[1].iov_len > 0) {
        const ssize_t wrote = parts[0].iov_len > 0 ? ::writev(descriptor_, parts, 2)
                                                   : ::write(descriptor_, parts[1].iov_base, parts[1].iov_len);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        auto done = static_cast<std::size_t>(wrote);
        const std::size_t first = std::min(done, parts[0].iov_len);
        parts[0].iov_len -= first;
        parts[1].iov_base = static_cast<char*>(parts[1].iov_base) + (done - first);
        parts[1].iov_len -= done - first;
    }
    // Stopped partway through a record, the file ends inside it; stopped
    // before the first byte, it ends where it did.
    const std::size_t written = end - parts[1].iov_len;
    if (error == 0)
        cut_ = false;
    else if (written > 0)
        cut_ = data[written - 1] != '\n';
    else if (mend && parts[0].iov_len == 0)
        cut_ = false;
    // What is not written is dropped either way: a device that refuses it
    // would otherwise make the buffer grow for as long as it stays full.
    const std::size_t rest = pending_.size() - end;
    if (rest > 0) std::memmove(pending_.data(), pending_.data() + end, rest);
    pending_.resize(rest);
    if (error != 0) throw spdlog::spdlog_ex("Failed writing to file " + name_, error);
}

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
