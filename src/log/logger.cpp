// SPDX-License-Identifier: MIT
#include <tarn/utils/log/logger.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <tarn/utils/log/split_console_sink.hpp>

#include "fan_out_sink.hpp"

namespace tarn::utils::log {
inline namespace v4 {
namespace {

using FileSink = spdlog::sinks::basic_file_sink<std::mutex>;

// %^...%$ spans the whole line, so a colour console paints all of it; the
// file ignores the range. The formatter appends no line break: callers that
// want one record per line end the message with "\n".
constexpr const char* kLinePattern = "%^(%Y-%m-%d %T.%e) [%l] [%s:%#] %v%$";

// The reason as one readable line: spdlog's message names the file, and a
// name may hold any byte but NUL. Control characters become C escapes;
// other bytes, UTF-8 included, stay as they are.
std::string oneLine(const char* reason) {
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (const char* at = reason; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        switch (byte) {
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        case '\\': line += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                line += "\\x";
                line += hex[byte >> 4];
                line += hex[byte & 0xf];
            } else {
                line += *at;
            }
        }
    }
    return line;
}

// Writes "Error creating log file: <reason>" to std::cerr as one write,
// where a client that redirected the stream's buffer finds it. The stream is
// the application's: whatever its state and exception mask, the write never
// throws, and both are exactly as they were afterwards, so a failed write
// (a full device) does not silence the application's later output. A stream
// the application muted (not good()) stays silent.
void reportOpenFailure(const char* reason) {
    const std::string line = "Error creating log file: " + oneLine(reason) + '\n';
    std::ostream& err = std::cerr;
    const std::ios::iostate exceptions = err.exceptions();
    const std::ios::iostate state = err.rdstate();
    err.exceptions(std::ios::goodbit);  // cannot throw: the mask is now empty
    try {
        err.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    } catch (const std::exception&) {
        // Flushing the tied std::cout may throw with std::cout's own mask.
    }
    err.clear(state);
    try {
        err.exceptions(exceptions);
    } catch (const std::ios::failure&) {
        // Only when the caller left an error bit its mask names: the state
        // and the mask are both restored before this is thrown.
    }
}

// The directory spdlog creates for `filename` before opening it (its
// dir_name: all before the last '/').
std::string parentOf(const std::string& filename) {
    const auto slash = filename.find_last_of('/');
    return slash == std::string::npos ? std::string() : filename.substr(0, slash);
}

// As spdlog tells whether a directory needs creating.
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

// Creates the parent directories of `filename` that spdlog would create
// before opening it, the way its create_dir does (level by level, each
// prefix up to a '/' and then the whole; a level stat() does not find is
// made with mode 0755), so that spdlog finds the parent in place and makes
// none itself. A level that appears between stat() and mkdir() is taken
// as found. Returns the directories made, in the order made: exactly what
// a failed open has to remove, whatever ".", ".." or "//" the name holds
// and however long it is. When a level cannot be made, removes those
// made and throws, as spdlog's open would then fail.
std::vector<std::string> createParents(const std::string& filename) {
    std::vector<std::string> created;
    const std::string parent = parentOf(filename);
    if (parent.empty() || exists(parent)) return created;
    try {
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
                    // Another Logger, here or in another process, made the
                    // level since stat() looked: it is theirs, never ours to
                    // remove. Should it be no directory, the next level or
                    // the open fails as it would have anyway.
                    if (error != EEXIST)
                        throw spdlog::spdlog_ex("Failed opening file " + filename + " for writing", error);
                }
            }
            from = end + 1;
        } while (from < parent.size());
    } catch (...) {
        removeCreated(created);
        throw;
    }
    return created;
}

// Opens `filename` for appending, close-on-exec, without truncating it: the
// Logger empties it only when no record can be in flight towards a sink on
// the same file (see attachLogFile). `stream` receives the file's stream.
std::shared_ptr<FileSink> openAppending(const std::string& filename, const std::shared_ptr<std::FILE*>& stream) {
    spdlog::file_event_handlers handlers;
    // Debian's libspdlog opens without O_CLOEXEC. The flag is set right
    // after the open, so only a child started by another thread in between
    // can inherit the descriptor.
    handlers.after_open = [stream](const spdlog::filename_t&, std::FILE* file) {
        const int fd = ::fileno(file);
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot make the log file close-on-exec");
        *stream = file;
    };
    return std::make_shared<FileSink>(filename, false, handlers);
}

// The line format of a log file, which also mends what a full device
// leaves. A write that fails there may have put part of a record into the
// file, and the next record that gets through would be glued to it. So
// after a failed write or flush (the stream's error flag is set), the next
// record starts with a line break when records end with one and the file,
// written out, does not: the cut record is one broken line, and no record
// written whole is touched. Runs under the file sink's mutex, as every use
// of the stream does.
class FileLineFormatter final : public spdlog::formatter {
public:
    FileLineFormatter(std::unique_ptr<spdlog::formatter> line, std::FILE* file)
        : line_(std::move(line)), file_(file) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // Unlocked: every use of the stream holds the sink's mutex, as this
        // does, and the stream's own lock would cost each record.
        if (::ferror_unlocked(file_) != 0 && cutShort()) dest.push_back('\n');
        const std::size_t start = dest.size();
        line_->format(msg, dest);
        if (dest.size() > start) recordsEndLines_ = dest[dest.size() - 1] == '\n';
    }

    // The stream is the sink's own: a copy formats lines and nothing more.
    std::unique_ptr<spdlog::formatter> clone() const override { return line_->clone(); }

private:
    // Whether the file ends inside a record. While the device still refuses
    // the bytes waiting in the stream, the error flag is set again and the
    // next record asks again. The stream only writes: its last byte is read
    // through /proc (Linux); where that cannot be opened, nothing is mended.
    bool cutShort() {
        std::clearerr(file_);
        if (std::fflush(file_) != 0 || !recordsEndLines_) return false;
        const int fd = ::fileno(file_);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
        const int reader = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0) return false;
        char last = '\n';
        const bool cut = ::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n';
        ::close(reader);
        return cut;
    }

    std::unique_ptr<spdlog::formatter> line_;
    std::FILE* const file_;
    bool recordsEndLines_ = false;
};

// The backend, as spdlog's logger but for a record that none of its sinks
// admits: spdlog's logger flushes every sink after each record of the flush
// level and up whether a sink took it or not, which for the fan-out means
// its mutex, then the console's mutex and both streams, with nothing to
// write. Such a record now ends here, before any lock; a record some sink
// admits goes the whole way, flush included. Only the record's own flush
// is skipped: flush() flushes as always, and so does dumping a backtrace,
// which passes each record it kept through here again.
class Backend final : public spdlog::logger {
public:
    Backend(std::string name, spdlog::sink_ptr sink) : spdlog::logger(std::move(name), std::move(sink)) {}

    // A clone shares the sinks and skips what they do not admit just as well.
    std::shared_ptr<spdlog::logger> clone(std::string name) override {
        auto cloned = std::make_shared<Backend>(*this);
        cloned->name_ = std::move(name);
        return cloned;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A client may have added sinks of its own beside the fan-out.
        for (const spdlog::sink_ptr& sink : sinks_) {
            if (sink->should_log(msg.level)) {
                spdlog::logger::sink_it_(msg);
                return;
            }
        }
    }
};

// All that the fork handlers touch of one Logger: its configuration mutex
// and its fan-out, whose mutex holds records back. After fork() the parent
// and the child each unlock both of every Logger, and each page written to
// then is copied, at a page fault and a TLB flush on every core that runs
// the process; in the child even a page only read may cost a trap on a
// virtual machine. Packed side by side, two cache lines each, a thousand
// Loggers take 32 pages, where the Loggers' own records would be a
// thousand.
struct alignas(64) ForkHeld {
    std::mutex configuration;
    detail::FanOutSink fanOut;
};

// What the fork handlers hold of every live Logger, and the slots it lives
// in. Constant-initialised, so it never exists half made: a child forked
// while another thread builds the first Logger does not wait for ever on
// the guard a function-local static would have, and a Logger that another
// static object builds before this file's are made (a static archive
// orders nothing) finds it all the same. Never destroyed, so a fork
// during static destruction still finds it. The mutex guards both and is
// held across fork(), so the child never inherits either half-changed.
class ForkRegistry {
public:
    constexpr ForkRegistry() noexcept = default;

    std::mutex mutex;
    // Made by the first Logger, under the mutex: a std::vector cannot be
    // made at compile time. Never destroyed either.
    std::vector<ForkHeld*>* live = nullptr;

    static ForkRegistry& instance();

    // Before fork() every Logger's members and records wait (configuration,
    // then the fan-out, as everywhere else); afterwards both go on, in the
    // parent and in the child.
    static void prepareFork() {
        ForkRegistry& registry = instance();
        registry.mutex.lock();
        if (registry.live == nullptr) return;
        for (ForkHeld* held : *registry.live) {
            held->configuration.lock();
            held->fanOut.holdForFork();
        }
    }
    static void releaseAfterFork() {
        ForkRegistry& registry = instance();
        if (registry.live != nullptr) {
            for (auto at = registry.live->rbegin(); at != registry.live->rend(); ++at) {
                (*at)->fanOut.releaseAfterFork();
                (*at)->configuration.unlock();
            }
        }
        registry.mutex.unlock();
    }

    // A ForkHeld in a slot of its own, given back when the last owner
    // (the Logger, the backend, a client's handle) lets go. Slots are
    // carved from chunks that are never freed: the memory stays at what the
    // most Loggers alive at once took.
    std::shared_ptr<ForkHeld> makeHeld() {
        void* const slot = take();
        ForkHeld* held = nullptr;
        try {
            held = new (slot) ForkHeld;
        } catch (...) {
            give(slot);
            throw;
        }
        // Should the shared_ptr's own allocation fail, it calls the deleter.
        return std::shared_ptr<ForkHeld>(held, [](ForkHeld* done) noexcept {
            done->~ForkHeld();
            instance().give(done);
        });
    }

private:
    static constexpr std::size_t kChunkSlots = 512;  // 64 KiB

    union Slot {
        Slot* nextFree;
        alignas(ForkHeld) unsigned char bytes[sizeof(ForkHeld)];
    };

    void* take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (Slot* const slot = freeSlots_) {
            freeSlots_ = slot->nextFree;
            return slot;
        }
        // Carved one by one, so that a page is touched only once a Logger
        // uses it.
        if (unused_ == chunkEnd_) {
            unused_ = static_cast<Slot*>(
                ::operator new(kChunkSlots * sizeof(Slot), std::align_val_t{alignof(Slot)}));
            chunkEnd_ = unused_ + kChunkSlots;
        }
        return unused_++;
    }
    void give(void* slot) noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        auto* const freed = static_cast<Slot*>(slot);
        freed->nextFree = freeSlots_;
        freeSlots_ = freed;
    }

    Slot* freeSlots_ = nullptr;
    Slot* unused_ = nullptr;
    Slot* chunkEnd_ = nullptr;
};

// A union's member is destroyed only when its destructor says so, and
// this one never does.
union NeverDestroyed {
    ForkRegistry registry;
    constexpr NeverDestroyed() noexcept : registry() {}
    ~NeverDestroyed() {}
} forkRegistry;

// Registered while the library is loaded, where no thread of the program
// can fork in the middle. Registered once by the first Logger, a child
// forked meanwhile would run the registration again (the C library
// restarts a once-routine that a fork interrupted), hold the handlers
// twice, and hang in its own next fork. What pthread_atfork() returned is
// reported when a Logger is built, which cannot be done without the
// handlers, rather than while the library loads.
const int forkHandlersError =
    ::pthread_atfork(ForkRegistry::prepareFork, ForkRegistry::releaseAfterFork, ForkRegistry::releaseAfterFork);

ForkRegistry& ForkRegistry::instance() {
    return forkRegistry.registry;
}

// `filename` as seen from the working directory now: a relative name is
// put below getcwd(). Where the working directory has no name (it was
// removed), the name stays relative; see nameOfOpenFile.
std::string absolute(const std::string& filename) {
    if (filename.empty() || filename.front() == '/') return filename;
    std::vector<char> directory(256);
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return filename;
        directory.resize(directory.size() * 2);
    }
    std::string path = directory.data();
    if (path.back() != '/') path += '/';
    return path + filename;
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

}  // namespace

// Released in reverse order of declaration: the backend goes first, the
// console last. Sinks that a client still reaches through RawLoggerPtr()
// outlive the record.
struct LoggerData {
    std::shared_ptr<SplitConsoleSink> console = std::make_shared<SplitConsoleSink>();
    std::shared_ptr<ForkHeld> forkHeld = ForkRegistry::instance().makeHeld();
    // Serialises the Logger's own members (not the records): it guards the
    // four members below and every change of a threshold. Taken before the
    // fan-out's mutex, never while holding it.
    std::mutex& configuration = forkHeld->configuration;
    // The open log file; empty while file output is off, so that no
    // descriptor outlives its use.
    std::shared_ptr<FileSink> logFile;
    // The name last opened, kept while file output is off for
    // LogDestination().
    std::string logFileName;
    // What a reopen opens: logFileName made absolute against the working
    // directory of the call that opened it, so that a later chdir() does
    // not move the file that log rotation looks after.
    std::string logFilePath;
    std::shared_ptr<detail::FanOutSink> fanOut{forkHeld, &forkHeld->fanOut};
    // Never attached itself: every sink gets a clone, and a file opened later
    // gets the fixed format even if a client has changed the backend's.
    std::unique_ptr<spdlog::pattern_formatter> lineFormatter =
        std::make_unique<spdlog::pattern_formatter>(kLinePattern, spdlog::pattern_time_type::local,
                                                     std::string());
    std::shared_ptr<spdlog::logger> backend;

    // The fan-out's own threshold is the lowest of its attached sinks', so
    // that spdlog's logger skips a record none of them admits before it
    // takes any lock of ours. It is lowered before a sink admits more, and
    // raised only after one admits less: at no moment does it hold back a
    // record an attached sink would take. Callers hold `configuration`.
    spdlog::level::level_enum lowestAttached() const {
        const spdlog::level::level_enum shown = console->level();
        return logFile ? std::min(shown, logFile->level()) : shown;
    }
    void admit(spdlog::level::level_enum level) {
        if (level < fanOut->level()) fanOut->set_level(level);
    }
    void narrowToAttached() { fanOut->set_level(lowestAttached()); }

    // Stops file output and closes the file. Records stop reaching it at
    // once; those already in it, trace records that no flush followed
    // included, are written out before this returns, so neither a crash
    // nor a file rotated away loses them.
    void closeLogFile() {
        if (!logFile) return;
        // Records test a sink's level under the fan-out's mutex before
        // writing to it. From here on none picks the file, and the flush
        // below takes that mutex, so it comes after the last record that
        // did. Flush errors go to the backend's error handler, as those of
        // every other flush do.
        logFile->set_level(spdlog::level::off);
        narrowToAttached();
        backend->flush();
        fanOut->remove_sink(logFile);
        logFile.reset();
    }

    // A log file opened for appending and not yet attached.
    struct OpenedFile {
        std::shared_ptr<FileSink> sink;
        int descriptor = -1;
    };

    enum class Parents { Create, MustExist };

    // Opens `filename` for appending in the fixed format, ready to attach.
    // Runs without `configuration`: opening may wait (for the reader of a
    // FIFO, for spdlog's retries), and other members, the fork handlers
    // included, need not wait with it. Missing parent directories are
    // created, or with Parents::MustExist make the open fail. When it fails,
    // the directories created on the way are removed again (as long as
    // nothing has been put into them meanwhile) and the exception
    // propagates.
    OpenedFile openLogFile(const std::string& filename, Parents parents) const {
        // The file system sees the name as a C string: "run.log\0x" would
        // open and truncate run.log, a file nobody named.
        if (filename.find('\0') != std::string::npos) throw std::invalid_argument("the file name holds a NUL byte");
        // spdlog would create a missing parent itself.
        const std::string parent = parentOf(filename);
        if (parents == Parents::MustExist && !parent.empty() && !exists(parent)) {
            const int error = errno;
            throw spdlog::spdlog_ex("Failed opening file " + filename + " for writing", error);
        }
        const std::vector<std::string> created = createParents(filename);
        try {
            auto stream = std::make_shared<std::FILE*>(nullptr);
            OpenedFile opened{openAppending(filename, stream)};
            opened.descriptor = ::fileno(*stream);
            opened.sink->set_formatter(std::make_unique<FileLineFormatter>(lineFormatter->clone(), *stream));
            opened.sink->set_level(spdlog::level::trace);
            return opened;
        } catch (const std::exception&) {
            removeCreated(created);
            throw;
        }
    }

    enum class Contents { Emptied, Kept };

    // Puts `opened` in place of the current file, emptying it first or
    // keeping what it holds. The name may be the current file's, or a link
    // to it: the current sink's buffer must then reach the file before it
    // is emptied or appended to, and nothing of it after. So, under the
    // fan-out's mutex, with no record in flight: write out the current
    // file, empty the new one when asked, swap. Throws when the new file
    // cannot be emptied; nothing has changed then.
    void attachLogFile(OpenedFile opened, const std::string& name, Contents contents) {
        const int descriptor = opened.descriptor;
        admit(spdlog::level::trace);
        // Errors of this flush go to the backend's error handler; what a
        // record adds meanwhile is written out under the mutex below.
        if (logFile) backend->flush();
        std::string kept = name;
        const std::shared_ptr<FileSink> previous = logFile;
        fanOut->replace_sink(previous, opened.sink, [&] {
            if (previous) {
                try {
                    previous->flush();
                } catch (const std::exception&) {
                    // Reported by the flush above when the device fails;
                    // the file is emptied all the same.
                }
            }
            // A FIFO or a terminal has nothing to empty (EINVAL).
            if (contents == Contents::Emptied && ::ftruncate(descriptor, 0) != 0 && errno != EINVAL)
                throw std::system_error(errno, std::generic_category(), "cannot empty the log file " + name);
        });
        logFile = std::move(opened.sink);
        logFileName = std::move(kept);
        narrowToAttached();
        // `previous` closes here, with nothing left in its buffer.
    }

    void registerForFork() {
        if (forkHandlersError != 0)
            throw std::system_error(forkHandlersError, std::generic_category(), "pthread_atfork");
        ForkRegistry& registry = ForkRegistry::instance();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.live == nullptr) registry.live = new std::vector<ForkHeld*>;
        registry.live->push_back(forkHeld.get());
    }
    void unregisterForFork() noexcept {
        ForkRegistry& registry = ForkRegistry::instance();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live->erase(std::remove(registry.live->begin(), registry.live->end(), forkHeld.get()),
                             registry.live->end());
    }
};

Logger::Logger(const std::string& name) : data_(makeOwnedImpl<LoggerData>()) {
    LoggerData& d = *data_;
    d.backend = std::make_shared<Backend>(name, d.fanOut);
    d.fanOut->add_sink(d.console);
    // Filtering is the sinks' business: the backend passes everything, the
    // fan-out what at least one attached sink admits, the console keeps err
    // and critical.
    d.backend->set_level(spdlog::level::trace);
    d.console->set_level(spdlog::level::err);
    d.narrowToAttached();
    d.backend->flush_on(spdlog::level::debug);
    d.backend->set_formatter(d.lineFormatter->clone());
    d.registerForFork();  // last: nothing after it can throw
}

Logger::~Logger() {
    data_->unregisterForFork();
}

spdlog::logger& Logger::RawLogger() const {
    return *data_->backend;
}

std::shared_ptr<spdlog::logger> Logger::RawLoggerPtr() const {
    return data_->backend;
}

void Logger::SetConsoleSinkLevel(spdlog::level::level_enum level) {
    LoggerData& d = *data_;
    std::lock_guard<std::mutex> lock(d.configuration);
    const spdlog::level::level_enum previous = d.console->level();
    d.admit(level);
    d.console->set_level(level);
    d.narrowToAttached();
    // What the console took under the lower threshold and no flush has
    // followed yet (trace records) is written out now: a record that no sink
    // admits is not followed by a flush, so it would wait for the next one
    // a sink admits. The flush comes after every record that picked the
    // console under the fan-out's mutex, as in closeLogFile.
    if (level > previous) d.backend->flush();
}

std::string Logger::LogDestination() const {
    std::lock_guard<std::mutex> lock(data_->configuration);
    return data_->logFileName;
}

bool Logger::LogDestinationOpen() const {
    std::lock_guard<std::mutex> lock(data_->configuration);
    return data_->logFile != nullptr;
}

void Logger::SetLogDestination(const std::string& filename) {
    LoggerData& d = *data_;
    if (filename.empty()) {
        std::lock_guard<std::mutex> lock(d.configuration);
        d.closeLogFile();
        return;
    }
    // The file is opened before the configuration is locked (see
    // openLogFile); the call takes effect where it takes the lock.
    try {
        std::string path = absolute(filename);
        LoggerData::OpenedFile opened = d.openLogFile(filename, LoggerData::Parents::Create);
        if (path.front() != '/') path = nameOfOpenFile(opened.descriptor, path);
        std::lock_guard<std::mutex> lock(d.configuration);
        d.attachLogFile(std::move(opened), filename, LoggerData::Contents::Emptied);
        d.logFilePath = std::move(path);
    } catch (const std::exception& error) {
        {
            // The previous file stops receiving records and keeps its name
            // for LogDestination(); records go on reaching the console.
            std::lock_guard<std::mutex> lock(d.configuration);
            d.closeLogFile();
            d.narrowToAttached();  // also when the failure came with no file attached
        }
        reportOpenFailure(error.what());
    }
}

void Logger::ReopenLogDestination() {
    LoggerData& d = *data_;
    std::shared_ptr<FileSink> current;
    std::string name;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(d.configuration);
        if (!d.logFile) return;
        current = d.logFile;
        name = d.logFileName;
        path = d.logFilePath;
    }
    try {
        // Rotation moves the file, not its directory: a directory that is
        // gone was removed on purpose, and stays gone.
        LoggerData::OpenedFile opened = d.openLogFile(path, LoggerData::Parents::MustExist);
        std::lock_guard<std::mutex> lock(d.configuration);
        // Another call switched or closed the file while this one opened:
        // that call comes after this one, and its outcome stands.
        if (d.logFile != current) return;
        d.attachLogFile(std::move(opened), name, LoggerData::Contents::Kept);
    } catch (const std::exception& error) {
        // A failed rotation must not stop logging: the current file keeps
        // receiving records.
        reportOpenFailure(error.what());
    }
}

}  // namespace v4
}  // namespace tarn::utils::log
