// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// A log file, written so that other writers cannot tear a record: the file
// is opened O_APPEND, and every write(2) carries whole records only, which
// Linux appends as one piece beside any other process's or descriptor's
// appends to the same file. A forked worker, logrotate's copy or another
// program appending to the same file never lands inside one of ours.
//
// Records of level debug and up are written out by log() itself, together
// with whatever trace records wait: once log() returns, they are in the
// file. Trace records wait in a buffer of up to kBatch bytes; a batch is
// written out when the next record would not fit, so a crash loses at most
// one batch of trace records. A record larger than a batch goes out alone,
// in one write. Batches never exceed kBatch, PIPE_BUF on Linux, so that
// writes to a FIFO are as whole as those to a file.
//
// A write that fails (a full device) is reported by throwing spdlog_ex,
// which spdlog's logger hands to its error handler; the records it carried
// are dropped, not kept to grow without bound. A write that stopped partway
// leaves the file ending inside a record: the next write starts with a line
// break, so the cut record is one broken line and the next one is whole.
//
// Thread-safe: every member takes the file's own mutex.
class LogFile final : public spdlog::sinks::sink {
public:
    static constexpr std::size_t kBatch = 4096;

    enum class Parents { Create, MustExist };

    // Opens `name` for appending, close-on-exec, keeping what the file
    // holds (the caller empties it with truncate() when it is sure no
    // record of another sink on the same file is in flight). Missing
    // parent directories are created (0755) or, with Parents::MustExist,
    // make the open fail; when the open fails, the directories it made are
    // removed again while empty. Throws spdlog_ex "Failed opening file
    // <name> for writing: <reason>", or std::invalid_argument for a name
    // holding a NUL byte. `formatter` formats every record.
    static std::shared_ptr<LogFile> open(const std::string& name, Parents parents,
                                         std::unique_ptr<spdlog::formatter> formatter);

    // The same file opened again, for rotation: by the name this one was
    // opened with, made absolute against the working directory of that
    // open, so that a chdir() since does not lead elsewhere. Its directory
    // must still exist.
    std::shared_ptr<LogFile> reopen(std::unique_ptr<spdlog::formatter> formatter) const;

    // Writes out the records waiting, then closes the file.
    ~LogFile() override;

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void log(const spdlog::details::log_msg& msg) override;
    // Writes out the trace records waiting, if any.
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // Empties the file. A FIFO or a terminal has nothing to empty. Throws
    // std::system_error when it fails.
    void truncate();

private:
    LogFile(int descriptor, std::string name, std::string anchored, std::unique_ptr<spdlog::formatter> formatter);

    // Writes pending_[0, end) in one write and drops it from pending_.
    void writeOut(std::size_t end);

    const int descriptor_;
    const std::string name_;      // as opened, for messages
    const std::string anchored_;  // what reopen() opens

    std::mutex mutex_;
    std::unique_ptr<spdlog::formatter> formatter_;
    // Whole records not yet written, never more than one batch.
    spdlog::memory_buf_t pending_;
    // Whether pending_ holds anything, for a flush() that finds nothing to
    // do without the mutex: the flush that follows every record of level
    // debug and up, written out already.
    std::atomic<bool> waiting_{false};
    // The file ends inside a record: a write stopped partway.
    bool cut_ = false;
    // The last record formatted ended with a line break, so that one
    // mends a cut record.
    bool recordsEndLines_ = false;
};

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
