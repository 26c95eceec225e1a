// SPDX-License-Identifier: MIT
// The Logger's wiring: what it builds, and how it attaches, switches,
// reopens and detaches the log file. The pieces are each in a file of
// their own: the log file (log_file), the backend that gates records
// (record_gate), the fan-out (fan_out_sink), what fork() holds
// (fork_registry) and the line reporting a file that cannot be opened
// (diagnostic).
#include <tarn/utils/log/logger.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>

#include <tarn/utils/log/split_console_sink.hpp>

#include "diagnostic.hpp"
#include "fan_out_sink.hpp"
#include "fork_registry.hpp"
#include "line_format.hpp"
#include "log_file.hpp"
#include "record_gate.hpp"

namespace tarn::utils::log {
inline namespace v4 {
using detail::LogFile;

// Released in reverse order of declaration: the backend goes first, the
// console last. Sinks that a client still reaches through RawLoggerPtr()
// outlive the record.
struct LoggerData {
    std::shared_ptr<SplitConsoleSink> console = std::make_shared<SplitConsoleSink>();
    std::shared_ptr<detail::ForkHeld> forkHeld = detail::forkRegistry::makeHeld();
    // Serialises the Logger's own members (not the records): it guards the
    // two members below and every change of a threshold. Taken before the
    // fan-out's mutex, never while holding it.
    std::mutex& configuration = forkHeld->configuration;
    // The open log file; empty while file output is off, so that no
    // descriptor outlives its use.
    std::shared_ptr<LogFile> logFile;
    // The name last opened, kept while file output is off for
    // LogDestination().
    std::string logFileName;
    std::shared_ptr<detail::FanOutSink> fanOut{forkHeld, &forkHeld->fanOut};
    // Never attached itself: every sink gets a clone, and a file opened later
    // gets the fixed format even if a client has changed the backend's.
    std::unique_ptr<spdlog::pattern_formatter> lineFormatter =
        std::make_unique<spdlog::pattern_formatter>(detail::kLinePattern, spdlog::pattern_time_type::local,
                                                     std::string());
    std::shared_ptr<spdlog::logger> backend;

    // The fan-out's own threshold is the lowest of its attached sinks', so
    // that the backend skips a record none of them admits before it takes
    // any lock of ours. It is lowered before a sink admits more, and raised
    // only after one admits less: at no moment does it hold back a record
    // an attached sink would take. Callers hold `configuration`.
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

    // Opens `name` for appending in the fixed format, ready to attach. The
    // file formats with a formatter of its own, which makes the same line
    // as lineFormatter does at less cost, and its threshold starts at trace,
    // as every sink's does. Runs without `configuration`: opening may wait
    // (for the reader of a FIFO), and other members, the fork handlers
    // included, need not wait with it.
    static std::shared_ptr<LogFile> open(const std::string& name) {
        return LogFile::open(name, LogFile::Parents::Create, std::make_unique<detail::FileLineFormatter>());
    }
    static std::shared_ptr<LogFile> reopen(const LogFile& current) {
        return current.reopen(std::make_unique<detail::FileLineFormatter>());
    }

    enum class Contents { Emptied, Kept };

    // Puts `opened` in place of the current file, emptying it first or
    // keeping what it holds. The name may be the current file's, or a link
    // to it: the current file's waiting records must reach it before it is
    // emptied or appended to, and nothing of it after. So, under the
    // fan-out's mutex, with no record in flight: write out the current
    // file, empty the new one when asked, swap. Throws when the new file
    // cannot be emptied; nothing has changed then.
    void attachLogFile(std::shared_ptr<LogFile> opened, const std::string& name, Contents contents) {
        admit(spdlog::level::trace);
        // Errors of this flush go to the backend's error handler; what a
        // record adds meanwhile is written out under the mutex below.
        if (logFile) backend->flush();
        std::string kept = name;
        const std::shared_ptr<LogFile> previous = logFile;
        fanOut->replace_sink(previous, opened, [&] {
            if (previous) {
                try {
                    previous->flush();
                } catch (const std::exception&) {
                    // Reported by the flush above when the device fails;
                    // the file is emptied all the same.
                }
            }
            if (contents == Contents::Emptied) opened->truncate();
        });
        logFile = std::move(opened);
        logFileName = std::move(kept);
        narrowToAttached();
        // `previous` closes here, with nothing left waiting.
    }
};

Logger::Logger(const std::string& name) : data_(makeOwnedImpl<LoggerData>()) {
    LoggerData& d = *data_;
    d.backend = std::make_shared<detail::GatedBackend>(name, d.fanOut);
    d.fanOut->add_sink(d.console);
    // Filtering is the sinks' business: the backend passes everything, the
    // fan-out what at least one attached sink admits, the console keeps err
    // and critical.
    d.backend->set_level(spdlog::level::trace);
    d.console->set_level(spdlog::level::err);
    d.narrowToAttached();
    d.backend->flush_on(spdlog::level::debug);
    d.backend->set_formatter(d.lineFormatter->clone());
    detail::forkRegistry::add(d.forkHeld.get());  // last: nothing after it can throw
}

Logger::~Logger() {
    detail::forkRegistry::remove(data_->forkHeld.get());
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
    // LoggerData::open); the call takes effect where it takes the lock.
    try {
        std::shared_ptr<LogFile> opened = d.open(filename);
        std::lock_guard<std::mutex> lock(d.configuration);
        d.attachLogFile(std::move(opened), filename, LoggerData::Contents::Emptied);
    } catch (const std::exception& error) {
        {
            // The previous file stops receiving records and keeps its name
            // for LogDestination(); records go on reaching the console.
            std::lock_guard<std::mutex> lock(d.configuration);
            d.closeLogFile();
            d.narrowToAttached();  // also when the failure came with no file attached
        }
        detail::reportOpenFailure(error.what());
    }
}

void Logger::ReopenLogDestination() {
    LoggerData& d = *data_;
    std::shared_ptr<LogFile> current;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(d.configuration);
        if (!d.logFile) return;
        current = d.logFile;
        name = d.logFileName;
    }
    try {
        std::shared_ptr<LogFile> opened = d.reopen(*current);
        std::lock_guard<std::mutex> lock(d.configuration);
        // Another call switched or closed the file while this one opened:
        // that call comes after this one, and its outcome stands.
        if (d.logFile != current) return;
        d.attachLogFile(std::move(opened), name, LoggerData::Contents::Kept);
    } catch (const std::exception& error) {
        // A failed rotation must not stop logging: the current file keeps
        // receiving records.
        detail::reportOpenFailure(error.what());
    }
}

}  // namespace v4
}  // namespace tarn::utils::log
