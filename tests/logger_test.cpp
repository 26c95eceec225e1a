// SPDX-License-Identifier: MIT
// Trace and debug records keep their source location only when the macros
// are compiled in.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <tarn/utils/log/logger.hpp>

#include "support/child.hpp"
#include "support/console_capture.hpp"
#include "support/counting_sink.hpp"
#include "support/env_guard.hpp"
#include "support/heap.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = tarn::utils::log;
namespace tt = tarn::utils::test;
using tt::captureConsole;
using tt::ConsoleText;
using tt::CountingSink;
using tt::readFile;
using Level = spdlog::level::level_enum;

constexpr const char* kThisFile = "logger_test.cpp";
constexpr const char* kTimestamp = R"(\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\))";
constexpr const char* kDiagnostic = "Error creating log file: ";

std::string levelName(Level level) {
    const auto name = spdlog::level::to_string_view(level);
    return std::string(name.data(), name.size());
}

std::string escapeRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

constexpr int kNoLocation = 0;
constexpr int kAnyLine = -1;

// The pattern of one record in the fixed line format, logged from `line` of
// this file. A record without source location renders as [:].
std::string recordPattern(Level level, const std::string& message, int line = kNoLocation) {
    const std::string where = line == kNoLocation ? ":"
                              : line == kAnyLine  ? escapeRegex(kThisFile) + R"(:\d+)"
                                                  : escapeRegex(kThisFile + (":" + std::to_string(line)));
    return std::string(kTimestamp) + " \\[" + levelName(level) + "\\] \\[" + where + "\\] " +
           escapeRegex(message);
}

bool matchesWhole(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

class LoggerTest : public ::testing::Test {
protected:
    // These cases look at files; the console stays quiet unless a case
    // turns it back on.
    LoggerTest() { logger_.SetConsoleSinkLevel(spdlog::level::off); }

    spdlog::logger& raw() { return logger_.RawLogger(); }

    tt::TempDir dir_;
    lg::Logger logger_{"test"};
};

TEST_F(LoggerTest, ConsoleShowsLevelsFromItsThresholdOnTheirOwnStream) {
    enum class Stream { None, Out, Err };
    struct Row {
        const char* threshold;  // "default": not set
        Level level;
        Stream stream;
    };
    const Row rows[] = {
        {"default", spdlog::level::trace, Stream::None},
        {"default", spdlog::level::info, Stream::None},
        {"default", spdlog::level::warn, Stream::None},
        {"default", spdlog::level::err, Stream::Err},
        {"default", spdlog::level::critical, Stream::Err},
        {"warning", spdlog::level::info, Stream::None},
        {"warning", spdlog::level::warn, Stream::Err},
        {"trace", spdlog::level::trace, Stream::Out},
        {"trace", spdlog::level::debug, Stream::Out},
        {"trace", spdlog::level::info, Stream::Out},
        {"trace", spdlog::level::err, Stream::Err},
        {"off", spdlog::level::critical, Stream::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.threshold) + " threshold, " + levelName(row.level) + " record");
        lg::Logger logger("console");
        if (std::string(row.threshold) != "default")
            logger.SetConsoleSinkLevel(spdlog::level::from_str(row.threshold));
        const ConsoleText seen = captureConsole([&] { logger.RawLogger().log(row.level, "seen"); });
        const std::string record = recordPattern(row.level, "seen");
        EXPECT_TRUE(matchesWhole(seen.out, row.stream == Stream::Out ? record : "")) << seen.out;
        EXPECT_TRUE(matchesWhole(seen.err, row.stream == Stream::Err ? record : "")) << seen.err;
    }
    EXPECT_EQ(logger_.LogDestination(), "");
}

TEST_F(LoggerTest, WritesTheFixedLineFormatWithoutLineBreakOrColour) {
    const std::string path = dir_.file("format.log");
    logger_.SetLogDestination(path);

    // The macros give the record the caller's file and line; the plain calls
    // give it none.
    std::string expected;
    int line = 0;
    line = __LINE__; SPDLOG_LOGGER_TRACE(&raw(), "at {}", "trace");
    expected += recordPattern(spdlog::level::trace, "at trace", line);
    line = __LINE__; SPDLOG_LOGGER_DEBUG(&raw(), "at debug");
    expected += recordPattern(spdlog::level::debug, "at debug", line);
    line = __LINE__; SPDLOG_LOGGER_ERROR(&raw(), "at error");
    expected += recordPattern(spdlog::level::err, "at error", line);
    for (Level level : {spdlog::level::info, spdlog::level::warn, spdlog::level::critical}) {
        raw().log(level, "plain {}", levelName(level));
        expected += recordPattern(level, "plain " + levelName(level));
    }
    raw().info("ends its own line\n");
    expected += recordPattern(spdlog::level::info, "ends its own line\n");
    raw().flush();

    const std::string written = readFile(path);
    EXPECT_TRUE(matchesWhole(written, expected)) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
}

TEST(LoggerTimestamp, IsLocalTime) {
    // Restores TZ, then makes the C library read it again.
    struct ReloadZone {
        ~ReloadZone() { ::tzset(); }
    } reloadZone;
    tt::EnvGuard guard;
    ::setenv("TZ", "TARN-05:30", 1);  // UTC+05:30, so UTC cannot pass for it
    ::tzset();

    tt::TempDir dir;
    lg::Logger logger("zone");
    logger.SetLogDestination(dir.file("zone.log"));
    const std::time_t before = std::time(nullptr);
    logger.RawLogger().info("now");
    const std::time_t after = std::time(nullptr);

    std::tm stamp{};
    std::istringstream written(readFile(dir.file("zone.log")));
    written.ignore(1) >> std::get_time(&stamp, "%Y-%m-%d %H:%M:%S");
    ASSERT_FALSE(written.fail()) << written.str();
    stamp.tm_isdst = -1;
    const std::time_t logged = std::mktime(&stamp);
    EXPECT_GE(logged, before - 1);
    EXPECT_LE(logged, after + 1);
}

TEST_F(LoggerTest, OpenedFileStartsEmptyAndReceivesEveryLevel) {
    const std::string path = dir_.file("./run.log");
    tt::writeFile(path, "left over from an earlier run\n");
    logger_.SetLogDestination(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(logger_.LogDestination(), path);  // as given, not normalised

    // Every level reaches the file, whatever the console shows. A trace
    // record waits for the next flush, which any record from debug up
    // brings along.
    raw().trace("t\n");
    raw().debug("d\n");
    EXPECT_NE(readFile(path).find("[trace] [:] t\n"), std::string::npos);
    EXPECT_NE(readFile(path).find("[debug] [:] d\n"), std::string::npos);
    for (Level level : {spdlog::level::info, spdlog::level::warn, spdlog::level::err, spdlog::level::critical})
        raw().log(level, "x\n");
    const std::string written = readFile(path);
    for (Level level : {spdlog::level::info, spdlog::level::warn, spdlog::level::err, spdlog::level::critical})
        EXPECT_EQ(count(written, "[" + levelName(level) + "] [:] x\n"), 1u) << levelName(level);
}

TEST_F(LoggerTest, SwitchingAndTurningOffMoveWhereRecordsGo) {
    const std::string first = dir_.file("a.log");
    const std::string second = dir_.file("b.log");
    logger_.SetLogDestination(first);
    raw().error("one\n");
    logger_.SetLogDestination(second);
    raw().error("two\n");
    EXPECT_EQ(logger_.LogDestination(), second);

    logger_.SetLogDestination("");
    EXPECT_EQ(logger_.LogDestination(), second);  // off, but still named
    logger_.SetConsoleSinkLevel(spdlog::level::err);
    const ConsoleText seen = captureConsole([&] { raw().error("three\n"); });
    EXPECT_EQ(count(seen.err, "three\n"), 1u);  // the console is unaffected

    const std::string inFirst = readFile(first);
    const std::string inSecond = readFile(second);
    EXPECT_EQ(count(inFirst, "one\n"), 1u);
    EXPECT_EQ(count(inFirst, "two\n") + count(inFirst, "three\n"), 0u) << inFirst;
    EXPECT_EQ(count(inSecond, "two\n"), 1u);
    EXPECT_EQ(count(inSecond, "one\n") + count(inSecond, "three\n"), 0u) << inSecond;
}

// LogDestination() keeps naming a file after it stops receiving records;
// LogDestinationOpen() tells whether one receives them, through every way
// file output starts and ends.
TEST_F(LoggerTest, LogDestinationOpenTellsWhetherFileOutputIsOn) {
    std::filesystem::create_directory(dir_.file("logs"));
    const std::string path = dir_.file("logs/app.log");
    tt::writeFile(dir_.file("plain"), "a regular file, not a directory");
    struct Step {
        const char* what;
        std::function<void()> act;
        bool open;
        std::string name;
        bool reports;
    };
    const Step steps[] = {
        {"a new Logger", [] {}, false, "", false},
        {"a file opened", [&] { logger_.SetLogDestination(path); }, true, path, false},
        {"reopened", [&] { logger_.ReopenLogDestination(); }, true, path, false},
        {"a reopen that fails",
         [&] {
             std::filesystem::rename(dir_.file("logs"), dir_.file("moved"));
             tt::writeFile(dir_.file("logs"), "a regular file, not a directory");
             logger_.ReopenLogDestination();
         },
         true, path, true},
        {"turned off", [&] { logger_.SetLogDestination(""); }, false, path, false},
        {"reopened while off", [&] { logger_.ReopenLogDestination(); }, false, path, false},
        {"another file", [&] { logger_.SetLogDestination(dir_.file("b.log")); }, true, dir_.file("b.log"), false},
        {"a switch that fails", [&] { logger_.SetLogDestination(dir_.file("plain/c.log")); }, false,
         dir_.file("b.log"), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const ConsoleText seen = captureConsole(step.act);
        EXPECT_EQ(seen.err.rfind(kDiagnostic, 0) == 0, step.reports) << seen.err;
        EXPECT_EQ(logger_.LogDestinationOpen(), step.open);
        EXPECT_EQ(logger_.LogDestination(), step.name);
    }
}

TEST_F(LoggerTest, ReopeningTheSameNameEmptiesIt) {
    const std::string path = dir_.file("same.log");
    logger_.SetLogDestination(path);
    raw().error("flushed\n");
    raw().trace("still buffered\n");  // no flush follows a trace record
    logger_.SetLogDestination(path);
    EXPECT_EQ(readFile(path), "");
    raw().error("after\n");
    EXPECT_EQ(count(readFile(path), "after\n"), 1u);

    // Also when file output was off in between.
    logger_.SetLogDestination("");
    logger_.SetLogDestination(path);
    EXPECT_EQ(readFile(path), "");
}

// Reopening by name, as log rotation needs it: the file of that name is
// appended to, never emptied; a file renamed away keeps what it had, every
// record written out, and is closed.
TEST_F(LoggerTest, ReopenAppendsToTheFileOfTheNameAndReleasesARenamedOne) {
    const std::string path = dir_.file("app.log");
    const std::string rotated = dir_.file("app.log.1");
    logger_.SetLogDestination(path);
    raw().error("one\n");
    raw().trace("buffered\n");  // no flush follows a trace record
    logger_.ReopenLogDestination();
    raw().error("two\n");
    EXPECT_TRUE(matchesWhole(readFile(path), recordPattern(spdlog::level::err, "one\n") +
                                                 recordPattern(spdlog::level::trace, "buffered\n") +
                                                 recordPattern(spdlog::level::err, "two\n")))
        << readFile(path);

    std::filesystem::rename(path, rotated);
    raw().trace("late\n");
    logger_.ReopenLogDestination();
    EXPECT_EQ(count(readFile(rotated), "late\n"), 1u) << "written out by the reopen";
    EXPECT_EQ(tt::descriptorsOpenOn(rotated), 0u);
    raw().error("three\n");
    EXPECT_TRUE(matchesWhole(readFile(path), recordPattern(spdlog::level::err, "three\n"))) << readFile(path);
    EXPECT_EQ(count(readFile(rotated), "three"), 0u);
    EXPECT_EQ(logger_.LogDestination(), path);
}

// With file output off, before the first file or after turning it off,
// reopening neither creates a file nor turns output back on.
TEST_F(LoggerTest, ReopenWithFileOutputOffDoesNothing) {
    const ConsoleText fresh = captureConsole([&] { logger_.ReopenLogDestination(); });
    EXPECT_EQ(fresh.err, "");
    EXPECT_EQ(logger_.LogDestination(), "");

    const std::string path = dir_.file("off.log");
    logger_.SetLogDestination(path);
    logger_.SetLogDestination("");
    std::filesystem::remove(path);
    const ConsoleText off = captureConsole([&] { logger_.ReopenLogDestination(); });
    EXPECT_EQ(off.err, "");
    raw().error("nowhere\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(logger_.LogDestination(), path);
}

// A failed rotation must not stop logging: when the name no longer opens,
// the reopen reports it and records go on reaching the current file. A
// directory that is gone is not made again: rotation moves files, and an
// administrator who removed the directory meant it.
TEST(LoggerReopen, ANameThatNoLongerOpensKeepsTheCurrentFile) {
    struct Row {
        const char* input;
        bool fileInPlace;  // a regular file takes the directory's name
    };
    for (const Row& row : {Row{"the directory replaced by a regular file", true},
                           Row{"the directory gone", false}}) {
        SCOPED_TRACE(row.input);
        tt::TempDir dir;
        std::filesystem::create_directory(dir.file("logs"));
        const std::string path = dir.file("logs/app.log");
        lg::Logger logger("reopen");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(path);
        logger.RawLogger().info("before\n");

        // Moved away rather than removed, so that the open file can be read.
        std::filesystem::rename(dir.file("logs"), dir.file("moved"));
        if (row.fileInPlace) tt::writeFile(dir.file("logs"), "a regular file, not a directory");
        const ConsoleText seen = captureConsole([&] {
            logger.ReopenLogDestination();
            logger.RawLogger().info("after\n");
        });
        EXPECT_EQ(seen.err.rfind(kDiagnostic, 0), 0u) << seen.err;
        EXPECT_EQ(count(seen.err, "\n"), 1u) << seen.err;
        EXPECT_EQ(logger.LogDestination(), path);
        EXPECT_EQ(std::filesystem::is_directory(dir.file("logs")), false);
        const std::string kept = readFile(dir.file("moved/app.log"));
        EXPECT_TRUE(matchesWhole(kept, recordPattern(spdlog::level::info, "before\n") +
                                           recordPattern(spdlog::level::info, "after\n")))
            << kept;
    }
}

// Daemons change their working directory after start: a relative name
// still means the file it named when it was set, there the reopen finds the
// file log rotation made, and nothing appears below the new directory. So
// also where the working directory of the call has no name any more (it was
// removed) and the name leads out of it through "..": the new directory
// has a logs/ of its own that the name would reach from there. And where
// the working directory's name is longer than a first guess at its length
// (255 bytes): a fault in asking for it again loops for ever, so the
// child is given a limit.
TEST(LoggerReopen, ARelativeNameKeepsItsDirectoryAcrossChdir) {
    struct Row {
        const char* what;
        std::string start;  // the working directory of SetLogDestination()
        bool startRemoved;  // once the process is in it
        const char* name;
        std::string logs;  // where the name leads
        const char* later;  // the working directory of ReopenLogDestination()
        std::vector<std::string> directories;  // made beforehand
        const char* stray;  // must not appear
    };
    const std::string deep = "start/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                             std::string(100, 'f');
    const Row rows[] = {
        {"a working directory with a name", "start", false, "logs/app.log", "start/logs", "later",
         {"start", "later"}, "later/logs"},
        {"a removed working directory, the name leading out by ..", "start/gone", true, "../logs/app.log",
         "start/logs", "later/sub", {"start", "start/gone", "later", "later/sub", "later/logs"},
         "later/logs/app.log"},
        {"a working directory whose name is over 255 bytes", deep, false, "logs/app.log", deep + "/logs", "later",
         {"start", deep.substr(0, 106), deep.substr(0, 207), deep, "later"}, "later/logs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        for (const std::string& directory : row.directories) std::filesystem::create_directory(dir.file(directory));
        const std::string current = dir.file(row.logs + "/app.log");
        const std::string rotatedName = current + ".1";
        const tt::ChildOutcome outcome = tt::inChild(
            [&] {
                std::string wrong;
                if (::chdir(dir.file(row.start).c_str()) != 0) return std::string("chdir");
                if (row.startRemoved && ::rmdir(dir.file(row.start).c_str()) != 0) return std::string("rmdir");
                lg::Logger logger("chdir");
                logger.SetConsoleSinkLevel(spdlog::level::off);
                logger.SetLogDestination(row.name);
                logger.RawLogger().info("before\n");
                if (::chdir(dir.file(row.later).c_str()) != 0) return std::string("chdir");
                std::filesystem::rename(current, rotatedName);
                const ConsoleText seen = captureConsole([&] {
                    logger.ReopenLogDestination();
                    logger.RawLogger().info("after\n");
                });
                if (!seen.err.empty()) wrong += "stderr: " + seen.err + "; ";
                if (logger.LogDestination() != row.name)
                    wrong += "LogDestination() " + logger.LogDestination() + "; ";
                const std::string rotated = readFile(rotatedName);
                const std::string reopened = readFile(current);
                if (!matchesWhole(rotated, recordPattern(spdlog::level::info, "before\n")))
                    wrong += "rotated: " + rotated + "; ";
                if (!matchesWhole(reopened, recordPattern(spdlog::level::info, "after\n")))
                    wrong += "reopened: " + reopened + "; ";
                if (std::filesystem::exists(dir.file(row.stray)))
                    wrong += std::string(row.stray) + " was created; ";
                return wrong;
            },
            std::chrono::seconds(30));
        EXPECT_FALSE(outcome.skipped || outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, "");
    }
}

// From each state of the file output, a name that cannot be created reports
// once, leaves file output off with the previous name, and the program and
// its console carry on.
TEST(LoggerFailedOpen, ReportsOnceAndLeavesFileOutputOff) {
    enum class Start { NoFile, Writing, Off };
    struct Row {
        const char* what;
        Start start;
    };
    const Row rows[] = {
        {"no file", Start::NoFile},
        {"writing to a file", Start::Writing},
        {"file output off", Start::Off},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const std::string previous = dir.file("previous.log");
        tt::writeFile(dir.file("plain"), "a regular file, not a directory");
        const std::string unopenable = dir.file("plain/run.log");

        lg::Logger logger("failing");
        if (row.start != Start::NoFile) logger.SetLogDestination(previous);
        if (row.start == Start::Off) logger.SetLogDestination("");

        const ConsoleText seen = captureConsole([&] {
            logger.SetLogDestination(unopenable);
            logger.RawLogger().error("after\n");
        });
        EXPECT_EQ(seen.out, "");
        EXPECT_EQ(seen.err.rfind(kDiagnostic, 0), 0u) << seen.err;
        EXPECT_EQ(count(seen.err, kDiagnostic), 1u) << seen.err;
        const std::string diagnostic = seen.err.substr(0, seen.err.find('\n') + 1);
        EXPECT_GT(diagnostic.size(), std::string(kDiagnostic).size() + 1) << "no reason given";
        EXPECT_TRUE(matchesWhole(seen.err.substr(diagnostic.size()), recordPattern(spdlog::level::err, "after\n")))
            << seen.err;

        EXPECT_EQ(logger.LogDestination(), row.start == Start::NoFile ? "" : previous);
        EXPECT_EQ(readFile(previous).find("after"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(unopenable));

        // A good name afterwards works as usual.
        const std::string good = dir.file("good.log");
        logger.SetLogDestination(good);
        logger.RawLogger().info("recovered\n");
        EXPECT_EQ(count(readFile(good), "recovered\n"), 1u);
    }
}

// The diagnostic goes to the application's own std::cerr, whatever state
// the application keeps it in: it never throws, a failed write never
// outlives the call, and a muted stream stays muted. File output ends off
// either way.
TEST(LoggerFailedOpen, DiagnosticLeavesStdCerrAsTheCallerLeftIt) {
    using State = std::ios::iostate;
    struct Row {
        const char* what;
        State exceptions;  // the caller's exception mask
        State state;       // the caller's stream state
        bool fullDevice;   // standard error is /dev/full during the call
        bool written;      // the diagnostic reaches standard error
    };
    const Row rows[] = {
        {"badbit exceptions, full device", std::ios::badbit, std::ios::goodbit, true, false},
        {"no exceptions, full device", std::ios::goodbit, std::ios::goodbit, true, false},
        {"every exception, working device", std::ios::badbit | std::ios::failbit | std::ios::eofbit,
         std::ios::goodbit, false, true},
        {"muted by the caller (failbit)", std::ios::goodbit, std::ios::failbit, false, false},
    };
    const State savedExceptions = std::cerr.exceptions();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        tt::writeFile(dir.file("plain"), "a regular file, not a directory");
        const std::string previous = dir.file("previous.log");
        lg::Logger logger("failing");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(previous);

        std::cerr.clear(row.state);
        std::cerr.exceptions(row.exceptions);
        bool threw = false;
        const ConsoleText seen = captureConsole([&] {
            std::optional<tt::FullDevice> full;
            if (row.fullDevice) full.emplace(STDERR_FILENO);
            try {
                logger.SetLogDestination(dir.file("plain/run.log"));
            } catch (...) {
                threw = true;
            }
            logger.RawLogger().error("after\n");
        });
        const State stateAfter = std::cerr.rdstate();
        const State exceptionsAfter = std::cerr.exceptions();
        // Once the device has room again, the application's own output gets
        // through the stream as the call left it (unless the application
        // muted it itself).
        std::cerr.exceptions(std::ios::goodbit);
        const ConsoleText later = captureConsole([&] { std::cerr << "later\n"; });
        std::cerr.clear();

        EXPECT_FALSE(threw);
        EXPECT_EQ(stateAfter, row.state);
        EXPECT_EQ(exceptionsAfter, row.exceptions);
        EXPECT_EQ(count(seen.err, kDiagnostic), row.written ? 1u : 0u) << seen.err;
        EXPECT_EQ(later.err, row.state == std::ios::goodbit ? "later\n" : "");
        EXPECT_EQ(count(readFile(previous), "after\n"), 0u) << "file output is still on";
        EXPECT_EQ(logger.LogDestination(), previous);
    }
    std::cerr.exceptions(savedExceptions);
}

// The diagnostic names the file as one readable line: control characters
// escaped, a backslash doubled so that an escape cannot be forged, every
// other byte (UTF-8 included) as it is. It follows what the program printed
// to standard output before (std::cerr is tied to std::cout), and reaches
// a buffer the program gave std::cerr at once, not when the buffer fills.
TEST(LoggerFailedOpen, TheDiagnosticIsOneReadableLineWrittenAtOnceAfterStandardOutput) {
    tt::TempDir dir;
    tt::writeFile(dir.file("plain"), "not a directory");
    const std::string name = dir.file("plain/a\tb\\c\x01" "d\x7f" "e\xc3\xa9" "f\rg\n.log");
    const std::string shown = "a\\tb\\\\c\\x01d\\x7f" "e\xc3\xa9" "f\\rg\\n.log";
    const std::string both = dir.file("both.txt");
    const tt::ChildOutcome outcome = tt::inChild([&]() -> std::string {
        // Standard output and standard error into one file, stdout's C
        // buffer holding what the program printed.
        const int file = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0 || ::dup2(file, STDERR_FILENO) < 0) return "cannot redirect";
        lg::Logger logger("diagnostic");
        logger.SetConsoleSinkLevel(spdlog::level::off);  // which flushes the console
        std::cout << "printed before\n";
        logger.SetLogDestination(name);
        std::string wrong;
        const std::string text = readFile(both);
        if (text.rfind("printed before\n" + std::string(kDiagnostic), 0) != 0)
            wrong += "standard output did not come first: \"" + text + "\"; ";
        if (count(text, "\n") != 2) wrong += "the diagnostic is not one line: \"" + text + "\"; ";
        if (text.find(shown) == std::string::npos) wrong += "the name is not shown as " + shown + ": \"" + text + "\"; ";

        // A buffer of the program's own.
        std::filebuf buffer;
        buffer.open(dir.file("own.txt"), std::ios::out);
        std::streambuf* const saved = std::cerr.rdbuf(&buffer);
        logger.SetLogDestination(name);
        std::cerr.rdbuf(saved);
        if (count(readFile(dir.file("own.txt")), kDiagnostic) != 1) wrong += "the diagnostic waited in the buffer; ";
        return wrong;
    });
    EXPECT_FALSE(outcome.failed) << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

// Trace records the file holds back when it is closed, switched or
// reopened must still be written, and where that fails (a full disk), the
// backend's error handler hears of it once, as of any other failed write:
// the records are not dropped in silence. The file size limit makes every
// write fail.
TEST(LoggerFailedWrite, HeldBackRecordsThatCannotBeWrittenAtAChangeOfFileAreReported) {
    struct Row {
        const char* what;
        std::function<void(lg::Logger&, const std::string& other)> change;
    };
    const Row rows[] = {
        {"file output turned off", [](lg::Logger& logger, const std::string&) { logger.SetLogDestination(""); }},
        {"switched to another file",
         [](lg::Logger& logger, const std::string& other) { logger.SetLogDestination(other); }},
        {"reopened", [](lg::Logger& logger, const std::string&) { logger.ReopenLogDestination(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const tt::ChildOutcome outcome = tt::inChild([&]() -> std::string {
            ::signal(SIGXFSZ, SIG_IGN);
            lg::Logger logger("held back");
            logger.SetConsoleSinkLevel(spdlog::level::off);
            logger.SetLogDestination(dir.file("run.log"));
            int reported = 0;
            logger.RawLogger().set_error_handler([&reported](const std::string&) { ++reported; });
            logger.RawLogger().trace("held back\n");
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            row.change(logger, dir.file("other.log"));
            limit.rlim_cur = unlimited;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string wrong;
            if (reported != 1) wrong += "the handler heard of " + std::to_string(reported) + " failures; ";
            if (!readFile(dir.file("run.log")).empty()) wrong += "the file holds something; ";
            return wrong;
        });
        EXPECT_FALSE(outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, "");
    }
}

// The message of record `index` of thread `thread`: "thread T record N "
// and a run of one letter whose length depends on both, so a torn or merged
// line cannot pass for a whole one.
std::string numberedMessage(int thread, int index, std::size_t minSize, std::size_t spread) {
    const std::size_t size = minSize + static_cast<std::size_t>(index * 7919 + thread * 131) % spread;
    return "thread " + std::to_string(thread) + " record " + std::to_string(index) + " " +
           std::string(size, static_cast<char>('a' + thread));
}

// Whether `line` (without its line feed) is exactly one record logged as
// numberedMessage(..., minSize, spread) at `level` without source location.
bool isWholeRecord(const std::string& line, Level level, std::size_t minSize, std::size_t spread) {
    static const std::regex stamp(kTimestamp);
    const std::string marker = " [" + levelName(level) + "] [:] thread ";
    const auto at = line.find(marker);
    if (at == std::string::npos || !std::regex_match(line.substr(0, at), stamp)) return false;
    int thread = -1;
    int index = -1;
    std::istringstream numbers(line.substr(at + marker.size()));
    std::string word;
    numbers >> thread >> word >> index;
    if (numbers.fail() || word != "record" || thread < 0 || thread > 25 || index < 0) return false;
    return line.compare(at + marker.size() - 7, std::string::npos, numberedMessage(thread, index, minSize, spread)) == 0;
}

// Threads that log numbered records through their own RawLoggerPtr() copy
// without pause until destroyed, thread t at levels[t % levels.size()].
class NumberedRecords {
public:
    NumberedRecords(std::shared_ptr<spdlog::logger> logger, int count, std::vector<Level> levels,
                    std::size_t minSize = 10, std::size_t spread = 50) {
        for (int thread = 0; thread < count; ++thread) {
            const Level level = levels[static_cast<std::size_t>(thread) % levels.size()];
            threads_.emplace_back([this, logger, thread, level, minSize, spread] {
                for (int index = 0; !stop_; ++index)
                    logger->log(level, "{}\n", numberedMessage(thread, index, minSize, spread));
            });
        }
    }
    ~NumberedRecords() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    NumberedRecords(const NumberedRecords&) = delete;
    NumberedRecords& operator=(const NumberedRecords&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Turning file output off, on purpose or through a failed switch, writes out
// every byte the previous file received and closes it: nothing waits in a
// buffer for ~Logger (a crash would lose it), and no descriptor keeps a
// rotated-away file alive. Threads keep logging throughout, so records are
// being written into the file at the moment it is detached.
TEST(LoggerFileOff, WritesOutAndClosesThePreviousFile) {
    constexpr int kRounds = 40;
    struct Row {
        const char* what;
        std::string (*next)(const tt::TempDir&);
    };
    const Row rows[] = {
        {"an empty name", [](const tt::TempDir&) { return std::string(); }},
        {"a name that cannot be created", [](const tt::TempDir& dir) { return dir.file("plain/run.log"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int lateRounds = 0;
        int openRounds = 0;
        for (int round = 0; round < kRounds; ++round) {
            tt::TempDir dir;
            tt::writeFile(dir.file("plain"), "a regular file, not a directory");
            const std::string previous = dir.file("previous.log");
            std::string onReturn;
            {
                lg::Logger logger("off");
                logger.SetConsoleSinkLevel(spdlog::level::off);
                logger.SetLogDestination(previous);
                NumberedRecords busy(logger.RawLoggerPtr(), 4, {spdlog::level::info, spdlog::level::trace});
                while (std::filesystem::file_size(previous) == 0) std::this_thread::yield();
                // The diagnostic is caught at std::cerr's buffer: a console
                // capture would flush every stdio stream, the file's too.
                std::ostringstream diagnostic;
                std::streambuf* const saved = std::cerr.rdbuf(diagnostic.rdbuf());
                logger.SetLogDestination(row.next(dir));
                std::cerr.rdbuf(saved);
                onReturn = readFile(previous);
                openRounds += tt::descriptorsOpenOn(previous) != 0;
                EXPECT_EQ(logger.LogDestination(), previous);
            }
            lateRounds += readFile(previous) != onReturn;
        }
        EXPECT_EQ(openRounds, 0) << "rounds that left the file open";
        EXPECT_EQ(lateRounds, 0) << "rounds whose records reached the file only after the call";
    }
}

TEST_F(LoggerTest, RawLoggerPtrKeepsConsoleAndFileAfterTheLogger) {
    const std::string path = dir_.file("kept.log");
    std::shared_ptr<spdlog::logger> kept;
    {
        lg::Logger scoped("scoped");
        scoped.SetLogDestination(path);
        kept = scoped.RawLoggerPtr();
        EXPECT_EQ(kept.get(), &scoped.RawLogger());
    }
    int line = 0;
    const ConsoleText seen = captureConsole([&] { line = __LINE__; SPDLOG_LOGGER_ERROR(kept, "outlived\n"); });
    const std::string record = recordPattern(spdlog::level::err, "outlived\n", line);
    EXPECT_TRUE(matchesWhole(seen.err, record)) << seen.err;
    EXPECT_TRUE(matchesWhole(readFile(path), record)) << readFile(path);
}

// Loggers come and go as a program needs them: built and destroyed, each
// with a file, one after another or several alive at once, they leave the
// heap where it was. (The places their fork bookkeeping took are taken
// again by the next ones, however many were given back together.)
TEST_F(LoggerTest, LoggersThatComeAndGoKeepNoMemory) {
    const std::string path = dir_.file("churn.log");
    const auto churn = [&path](int rounds, int atOnce) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<lg::Logger>> alive;
            for (int i = 0; i < atOnce; ++i) {
                alive.push_back(std::make_unique<lg::Logger>("churn"));
                alive.back()->SetConsoleSinkLevel(spdlog::level::off);
                alive.back()->SetLogDestination(path);
                alive.back()->RawLogger().error("record\n");
            }
        }
    };
    constexpr int kLoggers = 2000;
    for (const int atOnce : {1, 10}) {
        churn(100 / atOnce, atOnce);  // what the first ones make once
        const long long before = tt::heapInUse();
        churn(kLoggers / atOnce, atOnce);
        EXPECT_LT(tt::heapInUse() - before, 64 * 1024)
            << "bytes more in use after " << kLoggers << " Loggers, " << atOnce << " alive at once";
    }
}

// Threads log without pause while the file is switched again and again;
// afterwards every record must be found exactly once, whole, in one of the
// files.
TEST_F(LoggerTest, RecordsLoggedDuringSwitchesLandExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kRecordsPerThread = 1500;
    constexpr int kMinSwitches = 30;
    const std::string payload(60, 'p');

    std::vector<std::string> files{dir_.file("switch-0.log")};
    logger_.SetLogDestination(files.back());

    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int record = 0; record < kRecordsPerThread; ++record)
                SPDLOG_LOGGER_INFO(&raw(), "thread {} record {} {}\n", thread, record, payload);
            ++finished;
        });
    }
    // Keep switching for as long as anyone logs.
    while (finished < kThreads || static_cast<int>(files.size()) <= kMinSwitches) {
        files.push_back(dir_.file("switch-" + std::to_string(files.size()) + ".log"));
        logger_.SetLogDestination(files.back());
    }
    for (std::thread& thread : threads) thread.join();
    logger_.SetLogDestination("");
    raw().flush();

    const std::regex record(recordPattern(spdlog::level::info, "thread ", kAnyLine) + R"((\d+) record (\d+) p{60})");
    std::map<std::pair<int, int>, int> seen;
    std::size_t malformed = 0;
    for (const std::string& file : files) {
        std::istringstream lines(readFile(file));
        for (std::string line; std::getline(lines, line);) {
            std::smatch parts;
            if (!std::regex_match(line, parts, record)) {
                ++malformed;
                ADD_FAILURE() << "in " << file << ": " << line;
                continue;
            }
            ++seen[{std::stoi(parts[1]), std::stoi(parts[2])}];
        }
    }
    EXPECT_EQ(malformed, 0u);
    int missing = 0;
    int repeated = 0;
    for (int thread = 0; thread < kThreads; ++thread) {
        for (int index = 0; index < kRecordsPerThread; ++index) {
            const auto found = seen.find({thread, index});
            if (found == seen.end()) ++missing;
            else if (found->second > 1) ++repeated;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecordsPerThread));
    EXPECT_GT(files.size(), static_cast<std::size_t>(kMinSwitches));
}

// Naming the file that is already attached again, under its own name, a
// hard link or a symbolic link, empties it while threads log into it. The
// records the previous sink still buffers must reach the file before it is
// emptied, never after the new records: every line must be a whole record.
// Small trace records sit in the stdio buffer (no flush follows them); debug
// records larger than that buffer are cut by it while being written.
TEST(LoggerReopen, TheAttachedFileUnderAnyNameHoldsOnlyWholeRecords) {
    constexpr int kRounds = 25;
    struct Row {
        const char* what;
        std::string (*alias)(const tt::TempDir&, const std::string&);
        Level level;
        std::size_t minSize, spread;  // of the message
    };
    auto same = [](const tt::TempDir&, const std::string& path) { return path; };
    auto hardLink = [](const tt::TempDir& dir, const std::string& path) {
        std::filesystem::create_hard_link(path, dir.file("hard.log"));
        return dir.file("hard.log");
    };
    auto symLink = [](const tt::TempDir& dir, const std::string& path) {
        std::filesystem::create_symlink(path, dir.file("soft.log"));
        return dir.file("soft.log");
    };
    const Row rows[] = {
        {"the same name, trace records", same, spdlog::level::trace, 20, 200},
        {"a hard link, trace records", hardLink, spdlog::level::trace, 20, 200},
        {"a symbolic link, trace records", symLink, spdlog::level::trace, 20, 200},
        {"the same name, debug records of 3 to 9 KB", same, spdlog::level::debug, 3000, 6000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int tornRounds = 0;
        std::string example;
        for (int round = 0; round < kRounds; ++round) {
            tt::TempDir dir;
            const std::string path = dir.file("run.log");
            lg::Logger logger("reopen");
            logger.SetConsoleSinkLevel(spdlog::level::off);
            logger.SetLogDestination(path);
            const std::string alias = row.alias(dir, path);
            {
                NumberedRecords busy(logger.RawLoggerPtr(), 3, {row.level}, row.minSize, row.spread);
                while (std::filesystem::file_size(path) == 0) std::this_thread::yield();
                logger.SetLogDestination(alias);
                while (std::filesystem::file_size(path) == 0) std::this_thread::yield();
            }
            logger.SetLogDestination("");  // writes out and closes
            std::istringstream lines(readFile(path));
            bool torn = false;
            for (std::string line; std::getline(lines, line);) {
                if (isWholeRecord(line, row.level, row.minSize, row.spread)) continue;
                if (example.empty()) example = line.substr(0, 200);
                torn = true;
            }
            tornRounds += torn;
        }
        EXPECT_EQ(tornRounds, 0) << "of " << kRounds << " rounds, e.g. " << example;
    }
}

// Every member may be called from any thread at once. Threads switch the
// file between two names, read the name back and change the console's
// threshold while others log: each read gives a name that was set, and once
// the last switch returns only its file is attached and open.
TEST(LoggerConfiguration, MembersCalledFromManyThreadsAtOnceActInSomeOrder) {
    constexpr int kRounds = 10;
    constexpr int kConfigurers = 3;
    constexpr int kSwitches = 150;  // per configuring thread and round
    int strayReads = 0;
    int offReads = 0;
    int leftOpen = 0;
    int extraFiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        tt::TempDir dir;
        const std::string names[] = {dir.file("s"), dir.file(std::string(60, 'l') + ".log")};
        lg::Logger logger("configured");
        std::atomic<int> stray{0};
        std::atomic<int> off{0};
        {
            NumberedRecords busy(logger.RawLoggerPtr(), 2, {spdlog::level::trace});
            std::vector<std::thread> configurers;
            for (int thread = 0; thread < kConfigurers; ++thread) {
                configurers.emplace_back([&, thread] {
                    const Level thresholds[] = {spdlog::level::off, spdlog::level::critical};
                    for (int i = 0; i < kSwitches; ++i) {
                        logger.SetLogDestination(names[(i + thread) % 2]);
                        const std::string read = logger.LogDestination();
                        stray += read != names[0] && read != names[1];
                        // Every switch succeeds: some file is attached throughout.
                        off += !logger.LogDestinationOpen();
                        logger.SetConsoleSinkLevel(thresholds[i % 2]);
                    }
                });
            }
            for (std::thread& thread : configurers) thread.join();
        }
        strayReads += stray;
        offReads += off;
        // Whatever order the calls took, one file is attached now: a record
        // reaches it alone.
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(names[0]);
        logger.RawLogger().critical("last\n");
        extraFiles += count(readFile(names[1]), "last\n") != 0;
        logger.SetLogDestination("");
        for (const std::string& name : names) leftOpen += tt::descriptorsOpenOn(name) != 0;
    }
    EXPECT_EQ(strayReads, 0) << "LogDestination() gave a name never set";
    EXPECT_EQ(offReads, 0) << "LogDestinationOpen() said off between two switches";
    EXPECT_EQ(extraFiles, 0) << "rounds that left a second file attached";
    EXPECT_EQ(leftOpen, 0) << "files still open after file output was turned off";
}

// A new log file gets mode 0666 and the directories made for it 0755,
// each less the umask, as files and directories a program creates do.
TEST(LoggerParents, NewFilesAndDirectoriesTakeTheirModesLessTheUmask) {
    struct Row {
        mode_t umask;
        mode_t file;
        mode_t directory;
    };
    for (const Row& row : {Row{0, 0666, 0755}, Row{022, 0644, 0755}, Row{077, 0600, 0700}}) {
        SCOPED_TRACE("umask " + std::to_string(row.umask) + " (decimal)");
        tt::TempDir dir;
        const tt::ChildOutcome outcome = tt::inChild([&]() -> std::string {
            ::umask(row.umask);
            lg::Logger logger("modes");
            logger.SetConsoleSinkLevel(spdlog::level::off);
            logger.SetLogDestination(dir.file("made/run.log"));
            struct stat file {};
            struct stat directory {};
            if (::stat(dir.file("made/run.log").c_str(), &file) != 0 || ::stat(dir.file("made").c_str(), &directory) != 0)
                return "not made";
            const auto octal = [](mode_t mode) {
                std::ostringstream text;
                text << std::oct << (mode & 07777);
                return text.str();
            };
            std::string wrong;
            if ((file.st_mode & 07777) != row.file) wrong += "file mode " + octal(file.st_mode) + "; ";
            if ((directory.st_mode & 07777) != row.directory)
                wrong += "directory mode " + octal(directory.st_mode) + "; ";
            return wrong;
        });
        EXPECT_FALSE(outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, "");
    }
}

// Loggers of one program, or of several, that start at once and log below
// the same directory: each makes the missing parents of its file, and finds
// some of them made by another between looking and making. Every file must
// open all the same, without a diagnostic; also beside an opener whose own
// file cannot be opened there, which removes the directories it made,
// perhaps the very ones another has just found. Threads, each with a Logger
// of its own, are released together into SetLogDestination, round after
// round with directories that do not exist yet.
TEST(LoggerParents, LoggersMakingTheSameNewDirectoriesAtOnceAllOpen) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    struct Row {
        const char* what;
        std::string (*file)(const std::string& root, int thread);
        int failing;  // the threads below this number open what cannot be opened
    };
    const Row rows[] = {
        {"files in the same new directory",
         [](const std::string& root, int thread) {
             return root + "/new/sub/dir/file_" + std::to_string(thread) + ".log";
         },
         0},
        {"each file in a directory of its own below shared new ones",
         [](const std::string& root, int thread) {
             return root + "/new/sub/dir_" + std::to_string(thread) + "/file.log";
         },
         0},
        {"beside two openers whose names are too long",
         [](const std::string& root, int thread) {
             return root + "/new/sub/dir/" + (thread < 2 ? std::string(300, 'n') : "file_") +
                    std::to_string(thread) + ".log";
         },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const tt::ChildOutcome outcome = tt::inChild([&] {
            int notOpen = 0;
            int missing = 0;
            const ConsoleText seen = captureConsole([&] {
                for (int round = 0; round < kRounds; ++round) {
                    const std::string root = dir.file("round_" + std::to_string(round));
                    std::atomic<int> ready{0};
                    std::atomic<bool> go{false};
                    std::atomic<int> closed{0};
                    std::vector<std::thread> threads;
                    for (int thread = 0; thread < kThreads; ++thread) {
                        threads.emplace_back([&, thread] {
                            lg::Logger logger("parents");
                            logger.SetConsoleSinkLevel(spdlog::level::off);
                            ++ready;
                            // Polled rather than waited for: threads woken
                            // one by one would come too late to meet.
                            while (!go) std::this_thread::yield();
                            logger.SetLogDestination(row.file(root, thread));
                            closed += !logger.LogDestinationOpen();
                        });
                    }
                    while (ready < kThreads) std::this_thread::yield();
                    go = true;
                    for (std::thread& thread : threads) thread.join();
                    notOpen += closed - row.failing;
                    for (int thread = row.failing; thread < kThreads; ++thread)
                        missing += !std::filesystem::is_regular_file(row.file(root, thread));
                }
            });
            std::string wrong;
            const std::size_t diagnostics =
                count(seen.err, kDiagnostic) - static_cast<std::size_t>(kRounds * row.failing);
            if (diagnostics != 0)
                wrong += std::to_string(diagnostics) + " diagnostics too many, the first: " +
                         seen.err.substr(0, seen.err.find('\n')) + "; ";
            if (notOpen != 0) wrong += std::to_string(notOpen) + " files not open; ";
            if (missing != 0) wrong += std::to_string(missing) + " files missing; ";
            return wrong;
        });
        EXPECT_FALSE(outcome.skipped || outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, "") << "of " << kRounds * kThreads << " opens";
    }
}

// A record that no attached sink admits never waits for a lock of the
// Logger's: with standard error stuck (a pipe nobody reads), a thread
// blocked in writing an err record to the console holds up no trace record
// of another thread, which neither the console nor a file wants. So after
// every way of getting there.
TEST(LoggerGate, ARecordNoSinkAdmitsDoesNotWaitForAStuckConsole) {
    struct Row {
        const char* what;
        void (*setUp)(lg::Logger&, const tt::TempDir&);
    };
    const Row rows[] = {
        {"never a file", [](lg::Logger&, const tt::TempDir&) {}},
        {"a file turned off",
         [](lg::Logger& logger, const tt::TempDir& dir) {
             logger.SetLogDestination(dir.file("a.log"));
             logger.SetLogDestination("");
         }},
        {"a failed open without a file",
         [](lg::Logger& logger, const tt::TempDir& dir) {
             tt::writeFile(dir.file("plain"), "a regular file, not a directory");
             logger.SetLogDestination(dir.file("plain/run.log"));
         }},
        {"the console's threshold raised from trace",
         [](lg::Logger& logger, const tt::TempDir&) {
             logger.SetConsoleSinkLevel(spdlog::level::trace);
             logger.SetConsoleSinkLevel(spdlog::level::err);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        lg::Logger logger("gate");
        captureConsole([&] { row.setUp(logger, dir); });

        std::fflush(nullptr);
        const int savedErr = ::dup(STDERR_FILENO);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Fill the pipe without blocking, then let writes block again.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'f');
        while (::write(ends[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
        ::dup2(ends[1], STDERR_FILENO);

        std::atomic<bool> stuckDone{false};
        std::thread stuck([&] {
            logger.RawLogger().error("stuck\n");
            stuckDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool stuckWasBlocked = !stuckDone;
        // Neither the record nor, for debug, the flush that follows one a
        // sink admits.
        auto passing = std::async(std::launch::async, [&] {
            logger.RawLogger().trace("nobody wants this\n");
            logger.RawLogger().debug("nor this\n");
        });
        const bool passed = passing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;

        // Let the stuck record through and put standard error back.
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        char drain[4096];
        while (!stuckDone) {
            if (::read(ends[0], drain, sizeof drain) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stuck.join();
        passing.wait();
        ::dup2(savedErr, STDERR_FILENO);
        for (int fd : {savedErr, ends[0], ends[1]}) ::close(fd);

        EXPECT_TRUE(stuckWasBlocked) << "the err record was not held up by the full pipe";
        EXPECT_TRUE(passed) << "a record nobody wants waited for the stuck console";
    }
}

// A record that no sink admits is not followed by a flush, whatever level
// it has; one that a sink admits is flushed exactly as flush_on(debug) asks,
// once for debug and up, not for trace, and an explicit flush() always
// flushes. The same through a clone of the backend (spdlog's clone()),
// which shares its sinks.
TEST(LoggerFlush, FollowsExactlyTheRecordsASinkAdmits) {
    struct Row {
        const char* what;
        Level console;        // the console's threshold
        bool file;            // a log file attached
        Level counter;        // the counting sink's threshold
        Level record;         // the one record logged
        bool explicitFlush;   // flush() after it
        int records;          // what the counting sink takes
        int flushes;          // what it is asked to flush
        const char* out;      // where the record shows: "" nowhere
        const char* err;
    };
    const Row rows[] = {
        {"debug below the console", spdlog::level::err, false, spdlog::level::off, spdlog::level::debug, false, 0, 0, "", ""},
        {"warn below the console", spdlog::level::err, false, spdlog::level::off, spdlog::level::warn, false, 0, 0, "", ""},
        {"info with the console off", spdlog::level::off, false, spdlog::level::off, spdlog::level::info, false, 0, 0, "", ""},
        {"trace below the console", spdlog::level::err, false, spdlog::level::off, spdlog::level::trace, false, 0, 0, "", ""},
        {"an explicit flush after it", spdlog::level::err, false, spdlog::level::off, spdlog::level::info, true, 0, 1, "", ""},
        {"err on the console", spdlog::level::err, false, spdlog::level::off, spdlog::level::err, false, 0, 1, "", "r"},
        {"info on the console", spdlog::level::trace, false, spdlog::level::off, spdlog::level::info, false, 0, 1, "r", ""},
        {"trace on the console", spdlog::level::trace, false, spdlog::level::off, spdlog::level::trace, false, 0, 0, "r", ""},
        {"trace on the console, then flush()", spdlog::level::trace, false, spdlog::level::off, spdlog::level::trace, true, 0, 1, "r", ""},
        {"debug to the file", spdlog::level::off, true, spdlog::level::off, spdlog::level::debug, false, 0, 1, "", ""},
        {"trace to the file, then flush()", spdlog::level::off, true, spdlog::level::off, spdlog::level::trace, true, 0, 1, "", ""},
        {"debug to the backend's other sink", spdlog::level::err, false, spdlog::level::debug, spdlog::level::debug, false, 1, 1, "", ""},
    };
    for (const Row& row : rows) {
        for (const bool cloned : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (cloned ? ", through a clone" : ""));
            tt::TempDir dir;
            const std::string path = dir.file("run.log");
            lg::Logger logger("flushes");
            logger.SetConsoleSinkLevel(row.console);
            if (row.file) logger.SetLogDestination(path);
            auto counter = std::make_shared<CountingSink>();
            counter->set_level(row.counter);
            logger.RawLogger().sinks().push_back(counter);
            const std::shared_ptr<spdlog::logger> backend =
                cloned ? logger.RawLogger().clone("clone") : logger.RawLoggerPtr();
            if (cloned) EXPECT_EQ(backend->name(), "clone");

            const ConsoleText seen = captureConsole([&] {
                backend->log(row.record, "r");
                if (row.explicitFlush) backend->flush();
            });
            EXPECT_EQ(counter->records, row.records);
            EXPECT_EQ(counter->flushes, row.flushes);
            EXPECT_TRUE(matchesWhole(seen.out, *row.out ? recordPattern(row.record, "r") : "")) << seen.out;
            EXPECT_TRUE(matchesWhole(seen.err, *row.err ? recordPattern(row.record, "r") : "")) << seen.err;
            if (row.file) EXPECT_TRUE(matchesWhole(readFile(path), recordPattern(row.record, "r")));
        }
    }
}

// A trace record the console took is not flushed; once the console no
// longer admits trace it is written out then, not held until the next
// record a sink admits.
TEST(LoggerFlush, RaisingTheConsolesThresholdWritesOutWhatItTook) {
    lg::Logger logger("raised");
    auto counter = std::make_shared<CountingSink>();
    counter->set_level(spdlog::level::off);
    logger.RawLogger().sinks().push_back(counter);
    int afterTrace = -1;
    int afterRaise = -1;
    const ConsoleText seen = captureConsole([&] {
        logger.SetConsoleSinkLevel(spdlog::level::trace);
        logger.RawLogger().trace("waits\n");
        afterTrace = counter->flushes;
        logger.SetConsoleSinkLevel(spdlog::level::err);
        afterRaise = counter->flushes;
        logger.RawLogger().info("dropped\n");
    });
    EXPECT_EQ(afterTrace, 0);
    EXPECT_EQ(afterRaise, 1);
    EXPECT_EQ(counter->flushes, 1);
    EXPECT_TRUE(matchesWhole(seen.out, recordPattern(spdlog::level::trace, "waits\n"))) << seen.out;
}

// Each record is out of the process when the call returns, whatever the
// flush level and whether or not the message ends its line: the console
// writes out every record it takes, the file every record of debug and up
// (with the trace records before it). With flush_on(off), as spdlog's
// registry sets it, a crash loses no console record and no file record but
// trace.
TEST(LoggerFlush, EachRecordIsWrittenOutWhateverTheFlushLevel) {
    tt::TempDir dir;
    const std::string path = dir.file("unflushed.log");
    lg::Logger logger("unflushed");
    logger.SetConsoleSinkLevel(spdlog::level::trace);
    logger.SetLogDestination(path);
    logger.RawLogger().flush_on(spdlog::level::off);
    struct Seen {
        std::string out;
        std::string err;
        std::string file;
    };
    std::vector<Seen> afterEach;
    captureConsole([&] {
        for (const Level level : {spdlog::level::trace, spdlog::level::debug, spdlog::level::warn}) {
            logger.RawLogger().log(level, "no line break");
            afterEach.push_back({readFile("/proc/self/fd/1"), readFile("/proc/self/fd/2"), readFile(path)});
        }
    });
    ASSERT_EQ(afterEach.size(), 3u);
    const std::string trace = recordPattern(spdlog::level::trace, "no line break");
    const std::string debug = recordPattern(spdlog::level::debug, "no line break");
    const std::string warn = recordPattern(spdlog::level::warn, "no line break");
    EXPECT_TRUE(matchesWhole(afterEach[0].out, trace)) << afterEach[0].out;
    EXPECT_EQ(afterEach[0].file, "") << "a trace record waits in the file's buffer";
    EXPECT_TRUE(matchesWhole(afterEach[1].out, trace + debug)) << afterEach[1].out;
    EXPECT_TRUE(matchesWhole(afterEach[1].file, trace + debug)) << afterEach[1].file;
    EXPECT_TRUE(matchesWhole(afterEach[2].err, warn)) << afterEach[2].err;
    EXPECT_TRUE(matchesWhole(afterEach[2].file, trace + debug + warn)) << afterEach[2].file;
}

// A backtrace keeps the records no sink admitted at the time, and a dump
// brings them to whatever admits them then, flushed as any other record.
TEST(LoggerFlush, ABacktraceKeepsWhatNoSinkAdmittedForTheDump) {
    lg::Logger logger("backtrace");
    auto counter = std::make_shared<CountingSink>();
    counter->set_level(spdlog::level::off);
    logger.RawLogger().sinks().push_back(counter);
    logger.RawLogger().enable_backtrace(4);

    const ConsoleText held = captureConsole([&] { logger.RawLogger().debug("held back\n"); });
    const int flushesBeforeTheDump = counter->flushes;
    logger.SetConsoleSinkLevel(spdlog::level::trace);
    const ConsoleText dumped = captureConsole([&] { logger.RawLogger().dump_backtrace(); });

    EXPECT_EQ(held.out + held.err, "");
    EXPECT_EQ(flushesBeforeTheDump, 0);
    EXPECT_EQ(count(dumped.out, "[debug] [:] held back\n"), 1u) << dumped.out;
    EXPECT_EQ(count(dumped.out, "Backtrace Start"), 1u) << dumped.out;
    EXPECT_GE(counter->flushes, 1);
}

// Whether thread `tid` of this process waits in open() (openat): read from
// /proc, where a thread blocked in a system call shows its number first (a
// running one shows "running"). Waits up to 10 s for it; false when it
// never gets there or /proc cannot tell.
bool waitsInOpen(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::ifstream state(path);
        if (!state) return false;
        long number = -1;
        if (state >> number && number == SYS_openat) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A reopen runs its open() without the Logger's lock; a call that turns
// file output off or switches the file meanwhile comes after it, and its
// outcome stands: the reopened file must not come back on. The reopen is
// held in open() by a FIFO that nobody reads at that moment, and let go
// once the other call has returned.
TEST(LoggerReopen, AReopenOvertakenByATurnOffOrASwitchLeavesTheirOutcome) {
    struct Row {
        const char* what;
        bool switchToAnotherFile;  // rather than turning file output off
    };
    for (const Row& row : {Row{"turned off", false}, Row{"switched to another file", true}}) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const std::string fifo = dir.file("fifo");
        const std::string other = dir.file("other.log");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        lg::Logger logger("overtaken");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        logger.SetLogDestination(fifo);
        ASSERT_TRUE(logger.LogDestinationOpen());
        ::close(reader);  // from now on an open() for writing waits for a reader

        std::atomic<pid_t> reopening{0};
        std::thread reopen([&] {
            reopening = static_cast<pid_t>(::syscall(SYS_gettid));
            logger.ReopenLogDestination();
        });
        while (reopening == 0) std::this_thread::yield();
        const bool held = waitsInOpen(reopening);
        if (held) logger.SetLogDestination(row.switchToAnotherFile ? other : "");
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the reopen's open() return
        ASSERT_GE(reader, 0);
        reopen.join();
        if (!held) {
            ::close(reader);
            GTEST_SKIP() << "cannot tell from /proc that the reopen waits in open()";
        }

        logger.RawLogger().error("after\n");
        EXPECT_EQ(logger.LogDestinationOpen(), row.switchToAnotherFile);
        EXPECT_EQ(logger.LogDestination(), row.switchToAnotherFile ? other : fifo);
        char buffer[4096];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        EXPECT_LE(got, 0) << "the FIFO received " << std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (row.switchToAnotherFile) EXPECT_EQ(count(readFile(other), "after\n"), 1u) << readFile(other);
        logger.SetLogDestination("");
        ::close(reader);
    }
}

// A switch that fails after the file opened (here: it cannot be emptied,
// a memory file sealed against shrinking): file output is off, and no
// record reaches that file, nor the previous one.
TEST(LoggerFailedOpen, AFileThatOpenedButCannotBeEmptiedReceivesNothing) {
    for (const bool fromAFile : {false, true}) {
        SCOPED_TRACE(fromAFile ? "writing to a file" : "no file");
        tt::TempDir dir;
        const std::string previous = dir.file("previous.log");
        const int sealed = ::memfd_create("sealed.log", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(sealed, 0);
        ASSERT_EQ(::write(sealed, "kept\n", 5), 5);
        ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
        const std::string name = "/proc/self/fd/" + std::to_string(sealed);

        lg::Logger logger("sealed");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        if (fromAFile) logger.SetLogDestination(previous);
        const ConsoleText seen = captureConsole([&] {
            logger.SetLogDestination(name);
            logger.RawLogger().error("after\n");
            logger.RawLogger().trace("after, unflushed\n");
        });
        EXPECT_EQ(count(seen.err, kDiagnostic), 1u) << seen.err;
        EXPECT_FALSE(logger.LogDestinationOpen());
        EXPECT_EQ(logger.LogDestination(), fromAFile ? previous : "");
        logger.RawLogger().flush();
        logger.SetLogDestination("");
        char contents[64] = {};
        EXPECT_EQ(std::string(contents, static_cast<std::size_t>(std::max<ssize_t>(
                                             0, ::pread(sealed, contents, sizeof contents, 0)))),
                  "kept\n");
        if (fromAFile) EXPECT_EQ(count(readFile(previous), "after"), 0u) << readFile(previous);
        ::close(sealed);
    }
}

// A FIFO with a reader and a terminal are destinations as good as a file:
// there is nothing to empty (ftruncate() fails with EINVAL there), and
// every record arrives whole, once, also records larger than the stream's
// buffer from two threads at once. The reader is slow, so the writes wait
// for room, and a signal whose handler does not restart calls (as a
// program may install one) interrupts them again and again: a write that
// ends with EINTR goes on.
TEST(LoggerDestination, AFifoWithAReaderOrATerminalReceivesEveryRecordWhole) {
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &previous), 0);
    struct Restore {
        const struct sigaction& previous;
        ~Restore() { ::sigaction(SIGUSR1, &previous, nullptr); }
    } restore{previous};
    enum class Kind { Fifo, Terminal };
    for (const Kind kind : {Kind::Fifo, Kind::Terminal}) {
        SCOPED_TRACE(kind == Kind::Fifo ? "a FIFO" : "a terminal");
        if (kind == Kind::Terminal && !tt::terminalAvailable()) continue;
        tt::TempDir dir;
        lg::Logger logger("special");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        int reader = -1;
        if (kind == Kind::Fifo) {
            const std::string fifo = dir.file("fifo");
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            logger.SetLogDestination(fifo);
            ::fcntl(reader, F_SETFL, 0);
        } else {
            int terminal = -1;
            ASSERT_EQ(::openpty(&reader, &terminal, nullptr, nullptr, nullptr), 0);
            termios mode{};
            ::tcgetattr(terminal, &mode);
            ::cfmakeraw(&mode);  // no "\n" -> "\r\n"
            ::tcsetattr(terminal, TCSANOW, &mode);
            logger.SetLogDestination(::ttyname(terminal));
            ::close(terminal);  // the reader sees the end once the Logger closes it too
        }
        ASSERT_TRUE(logger.LogDestinationOpen());

        std::string received;
        std::thread read([&] {
            char buffer[4096];
            for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) != 0;) {
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) break;  // EIO: the terminal's last other end is closed
                received.append(buffer, static_cast<std::size_t>(got));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        constexpr int kThreads = 2;
        constexpr int kRecords = 200;
        constexpr std::size_t kMinSize = 10;
        constexpr std::size_t kSpread = 9000;
        std::vector<std::thread> writers;
        std::atomic<int> finished{0};
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&, thread] {
                const Level level = thread == 0 ? spdlog::level::trace : spdlog::level::info;
                for (int index = 0; index < kRecords; ++index)
                    logger.RawLogger().log(level, "{}\n", numberedMessage(thread, index, kMinSize, kSpread));
                ++finished;
            });
        }
        while (finished < kThreads) {
            for (std::thread& writer : writers) ::pthread_kill(writer.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (std::thread& writer : writers) writer.join();
        logger.SetLogDestination("");
        read.join();
        ::close(reader);

        std::set<std::string> whole;
        std::size_t broken = 0;
        std::istringstream lines(received);
        for (std::string line; std::getline(lines, line);) {
            if (isWholeRecord(line, spdlog::level::trace, kMinSize, kSpread) ||
                isWholeRecord(line, spdlog::level::info, kMinSize, kSpread)) {
                whole.insert(line.substr(line.find("] [:] ")));
            } else {
                ++broken;
            }
        }
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(whole.size(), static_cast<std::size_t>(kThreads * kRecords)) << "records found once, whole";
        EXPECT_EQ(count(received, "\n"), static_cast<std::size_t>(kThreads * kRecords));
    }
}

}  // namespace
