// SPDX-License-Identifier: MIT
// spdlog's own API used on the backend, as the README describes it: what
// keeps the Logger's promises, and changes whose effect the README warns of
// and tells how to undo.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <tarn/utils/log/logger.hpp>

#include "support/console_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = tarn::utils::log;
namespace tt = tarn::utils::test;
using tt::readFile;

// One record in the fixed line format, its message ending the text.
bool hasFixedRecord(const std::string& text, const std::string& level, const std::string& where,
                    const std::string& message) {
    const std::regex record(R"((^|\n)\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\) \[)" + level + R"(\] \[)" +
                            where + R"(\] )" + message + "\n");
    return std::regex_search(text, record);
}

// spdlog's default logger as it was, whatever a case made the default.
class DefaultLoggerGuard {
public:
    DefaultLoggerGuard() : saved_(spdlog::default_logger()) {}
    ~DefaultLoggerGuard() { spdlog::set_default_logger(saved_); }
    DefaultLoggerGuard(const DefaultLoggerGuard&) = delete;
    DefaultLoggerGuard& operator=(const DefaultLoggerGuard&) = delete;

private:
    std::shared_ptr<spdlog::logger> saved_;
};

TEST(LoggerSpdlogApi, TheDefaultLoggerCallsGoThroughTheLogger) {
    tt::TempDir dir;
    const std::string path = dir.file("default.log");
    {
        DefaultLoggerGuard restore;
        lg::Logger logger("default");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(path);
        spdlog::set_default_logger(logger.RawLoggerPtr());

        SPDLOG_DEBUG("through the macro\n");
        spdlog::info("through the function\n");
    }
    const std::string written = readFile(path);
    EXPECT_TRUE(hasFixedRecord(written, "debug", R"(logger_spdlog_api_test\.cpp:\d+)", "through the macro"))
        << written;
    EXPECT_TRUE(hasFixedRecord(written, "info", ":", "through the function")) << written;
}

// should_log() and flush() are the backend's and keep every promise; the
// backend's threshold is a gate in front of the console and the file.
TEST(LoggerSpdlogApi, TheBackendsThresholdGatesTheConsoleAndTheFile) {
    tt::TempDir dir;
    const std::string path = dir.file("gate.log");
    lg::Logger logger("gate");
    spdlog::logger& raw = logger.RawLogger();
    logger.SetLogDestination(path);
    // The backend passes every level, whatever the sinks admit.
    EXPECT_TRUE(raw.should_log(spdlog::level::trace));

    raw.set_level(spdlog::level::info);
    logger.SetConsoleSinkLevel(spdlog::level::trace);
    tt::ConsoleText seen = tt::captureConsole([&] { SPDLOG_LOGGER_DEBUG(&raw, "held back\n"); });
    EXPECT_EQ(seen.out, "");
    EXPECT_EQ(readFile(path).find("held back"), std::string::npos);

    raw.set_level(spdlog::level::trace);  // the Logger's own setting again
    seen = tt::captureConsole([&] { SPDLOG_LOGGER_DEBUG(&raw, "let through\n"); });
    EXPECT_NE(seen.out.find("let through"), std::string::npos) << seen.out;
    EXPECT_NE(readFile(path).find("let through"), std::string::npos);
    // Outside the capture, which flushes every stdio stream when it ends.
    logger.SetConsoleSinkLevel(spdlog::level::off);
    SPDLOG_LOGGER_TRACE(&raw, "waits for a flush\n");
    EXPECT_EQ(readFile(path).find("waits for a flush"), std::string::npos);
    raw.flush();
    EXPECT_NE(readFile(path).find("waits for a flush"), std::string::npos);
}

// A pattern set on the backend reaches the sinks attached at that moment,
// with spdlog's line break after each record; a file opened afterwards has
// the fixed format again.
TEST(LoggerSpdlogApi, AFileOpenedAfterAPatternChangeHasTheFixedFormat) {
    tt::TempDir dir;
    const std::string before = dir.file("before.log");
    const std::string after = dir.file("after.log");
    lg::Logger logger("pattern");
    logger.SetConsoleSinkLevel(spdlog::level::off);
    logger.SetLogDestination(before);
    logger.RawLogger().set_pattern("%v");
    logger.RawLogger().error("bare\n");
    EXPECT_EQ(readFile(before), "bare\n\n");

    logger.SetLogDestination(after);
    logger.RawLogger().error("fixed\n");
    EXPECT_TRUE(hasFixedRecord(readFile(after), "error", ":", "fixed")) << readFile(after);
}

// spdlog::initialize_logger() gives the backend the registry's threshold
// (info), flush level (off) and pattern, and registers it: debug records no
// longer reach the file, the others do, in spdlog's own format, and at once
// all the same (the file writes every record of debug and up as it comes).
// Setting the threshold and the flush level back, as the README says,
// brings records of every level to the file again, and the next file has
// the fixed format.
TEST(LoggerSpdlogApi, InitializeLoggerGivesTheBackendTheRegistrysSettings) {
    tt::TempDir dir;
    const std::string path = dir.file("initialized.log");
    const std::string next = dir.file("next.log");
    lg::Logger logger("initialized");
    spdlog::logger& raw = logger.RawLogger();
    logger.SetConsoleSinkLevel(spdlog::level::off);
    logger.SetLogDestination(path);
    spdlog::initialize_logger(logger.RawLoggerPtr());
    const bool registered = spdlog::get("initialized") == logger.RawLoggerPtr();

    raw.debug("held back\n");
    raw.error("written at once\n");
    const std::string written = readFile(path);

    raw.set_level(spdlog::level::trace);
    raw.flush_on(spdlog::level::debug);
    logger.SetLogDestination(next);
    raw.debug("let through\n");
    const std::string afterUndo = readFile(next);
    spdlog::drop("initialized");

    EXPECT_TRUE(registered);
    EXPECT_EQ(written.find("held back"), std::string::npos) << written;
    EXPECT_NE(written.find("] written at once\n\n"), std::string::npos) << "spdlog's own pattern: " << written;
    EXPECT_FALSE(hasFixedRecord(written, "error", ":", "written at once")) << written;
    EXPECT_TRUE(hasFixedRecord(afterUndo, "debug", ":", "let through")) << afterUndo;
}

// A client's sink beside the Logger's that throws is reported as spdlog's
// own logger reports it: to the error handler, with the record's source
// where it has one. An exception of no std::exception type then goes on to
// the caller. The Logger's own file gets every record all the same.
TEST(LoggerSpdlogApi, ASinkThatThrowsIsReportedAsSpdlogReportsIt) {
    class ThrowingSink final : public spdlog::sinks::sink {
    public:
        bool standard = true;
        void log(const spdlog::details::log_msg&) override {
            if (standard) throw std::runtime_error("sink broke");
            throw 42;
        }
        void flush() override {}
        void set_pattern(const std::string&) override {}
        void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
    };
    tt::TempDir dir;
    const std::string path = dir.file("thrown.log");
    lg::Logger logger("thrown");
    logger.SetConsoleSinkLevel(spdlog::level::off);
    logger.SetLogDestination(path);
    const auto sink = std::make_shared<ThrowingSink>();
    spdlog::logger& raw = logger.RawLogger();
    raw.sinks().push_back(sink);
    std::vector<std::string> reported;
    raw.set_error_handler([&reported](const std::string& what) { reported.push_back(what); });

    const int line = __LINE__ + 1;
    SPDLOG_LOGGER_ERROR(&raw, "with its source\n");
    raw.error("without a source\n");
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[0], "sink broke [" + std::string(__FILE__) + "(" + std::to_string(line) + ")]");
    EXPECT_EQ(reported[1], "sink broke");
    sink->standard = false;
    EXPECT_THROW(raw.error("of no standard type\n"), int);
    ASSERT_GT(reported.size(), 2U);
    EXPECT_EQ(reported.back(), "Rethrowing unknown exception in logger");
    const std::string written = readFile(path);
    for (const char* message : {"with its source", "without a source", "of no standard type"})
        EXPECT_NE(written.find(message), std::string::npos) << message;
}

}  // namespace
