// SPDX-License-Identifier: MIT
// The log file on its own: when records reach the file and in what pieces,
// what another writer of the same file meets, and what a write that stops
// partway leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "log_file.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace {
// The sizes of the write(2) calls the log file makes while a case watches:
// this definition stands in for the C library's in the code compiled into
// this program, the log file's included.
std::vector<std::size_t>* watchedWrites = nullptr;
}  // namespace

extern "C" ssize_t write(int descriptor, const void* data, size_t size) {
    const auto wrote = static_cast<ssize_t>(::syscall(SYS_write, descriptor, data, size));
    if (watchedWrites != nullptr && descriptor > STDERR_FILENO) watchedWrites->push_back(size);
    return wrote;
}

namespace {

namespace tt = tarn::utils::test;
using tarn::utils::log::detail::LogFile;
using Level = spdlog::level::level_enum;

// Records are their message alone, so that the file's bytes are exactly
// what the test logged.
std::shared_ptr<LogFile> openPlain(const std::string& path) {
    return LogFile::open(path, LogFile::Parents::Create,
                         std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local,
                                                                     std::string()));
}

void logText(LogFile& file, Level level, const std::string& text) {
    file.log(spdlog::details::log_msg(spdlog::source_loc{}, "test", level, text));
}

std::string recordOf(int index, std::size_t length) {
    std::string record = "r" + std::to_string(index) + " ";
    record.resize(length - 1, static_cast<char>('a' + index % 26));
    return record + '\n';
}

// Every write carries whole records, and no more than one batch of them,
// unless it is one record larger than a batch, alone. After every record,
// what waits is at most one batch, and nothing once a record of level debug
// or above has been logged.
TEST(LogFile, WritesWholeRecordsAndKeepsBackAtMostOneBatchOfTrace) {
    struct Row {
        const char* what;
        std::vector<std::pair<Level, std::size_t>> records;
    };
    const std::size_t batch = LogFile::kBatch;
    const Row rows[] = {
        {"small trace records fill batches", std::vector<std::pair<Level, std::size_t>>(200, {spdlog::level::trace, 97})},
        {"a debug record takes the waiting trace records along",
         {{spdlog::level::trace, 50}, {spdlog::level::trace, 70}, {spdlog::level::debug, 40}, {spdlog::level::trace, 30}}},
        {"every level above trace goes at once",
         {{spdlog::level::info, 30}, {spdlog::level::warn, 30}, {spdlog::level::err, 30}, {spdlog::level::critical, 30}}},
        {"trace records larger than a batch, between small ones",
         {{spdlog::level::trace, 100}, {spdlog::level::trace, batch + 1}, {spdlog::level::trace, 100},
          {spdlog::level::trace, 60000}, {spdlog::level::trace, batch - 100}, {spdlog::level::trace, 200}}},
        {"a debug record that would take the batch past its size",
         {{spdlog::level::trace, batch - 10}, {spdlog::level::debug, 100}, {spdlog::level::trace, batch}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const std::string path = dir.file("run.log");
        auto file = openPlain(path);
        std::vector<std::size_t> writes;
        watchedWrites = &writes;
        std::string logged;
        std::vector<std::size_t> boundaries{0};
        int index = 0;
        for (const auto& [level, length] : row.records) {
            const std::string record = recordOf(index++, length);
            logText(*file, level, record);
            logged += record;
            boundaries.push_back(logged.size());
            const std::string written = tt::readFile(path);
            ASSERT_EQ(written, logged.substr(0, written.size())) << "after record " << index;
            EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), written.size()), boundaries.end())
                << "the file ends inside a record after record " << index;
            EXPECT_LE(logged.size() - written.size(), batch) << "after record " << index;
            if (level >= spdlog::level::debug || length > batch)
                EXPECT_EQ(written.size(), logged.size()) << "after record " << index;
        }
        file->flush();
        watchedWrites = nullptr;
        EXPECT_EQ(tt::readFile(path), logged);
        std::size_t at = 0;
        for (const std::size_t size : writes) {
            const auto first = std::find(boundaries.begin(), boundaries.end(), at);
            const auto last = std::find(boundaries.begin(), boundaries.end(), at + size);
            ASSERT_TRUE(first != boundaries.end() && last != boundaries.end())
                << "a write of " << size << " bytes at " << at << " does not carry whole records";
            EXPECT_TRUE(size <= batch || last - first == 1)
                << "a write of " << last - first << " records, " << size << " bytes";
            at += size;
        }
        logText(*file, spdlog::level::trace, "last\n");
        file.reset();
        EXPECT_EQ(tt::readFile(path), logged + "last\n") << "the destructor writes out what waits";
    }
}

// The file is appended to, whoever else writes to it: another descriptor's
// writes between ours are neither overwritten nor overwrite ours.
TEST(LogFile, AppendsAfterWhatOthersWrite) {
    tt::TempDir dir;
    const std::string path = dir.file("shared.log");
    auto file = openPlain(path);
    const int other = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    std::string expected;
    for (int index = 0; index < 20; ++index) {
        logText(*file, spdlog::level::info, "ours " + std::to_string(index) + "\n");
        expected += "ours " + std::to_string(index) + "\n";
        const std::string theirs = "theirs, a longer line " + std::to_string(index) + "\n";
        ASSERT_EQ(::pwrite(other, theirs.data(), theirs.size(), static_cast<off_t>(expected.size())),
                  static_cast<ssize_t>(theirs.size()));
        expected += theirs;
    }
    ::close(other);
    EXPECT_EQ(tt::readFile(path), expected);
}

// Opened for appending and close-on-exec, as the kernel sees the descriptor.
TEST(LogFile, DescriptorIsAppendingAndCloseOnExec) {
    tt::TempDir dir;
    const std::string path = dir.file("flags.log");
    auto file = openPlain(path);
    int flags = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) != path) continue;
        std::istringstream info(tt::readFile("/proc/self/fdinfo/" + entry.path().filename().string()));
        for (std::string key; info >> key;) {
            if (key == "flags:") info >> std::oct >> flags;
        }
    }
    ASSERT_NE(flags, -1) << "no descriptor open on " << path;
    EXPECT_NE(flags & O_APPEND, 0);
    EXPECT_NE(flags & O_CLOEXEC, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
}

// Writes that the file size limit stops at chosen bytes, as a full device
// stops them. A write stopped partway cuts one record: the failure is
// thrown, and the next record that gets through starts on a line of its
// own, so that the cut record is the only broken line and no whole record
// is glued to it. A write refused before its first byte leaves nothing to
// mend. A write stopped between two records cuts none: the next record
// follows with no blank line before it. Where the limit lets through the
// line break that mends a cut record and nothing more, the next record
// does not get a second one. Records that end no line (a formatter of the
// program's own) get none put between them.
TEST(LogFile, WritesStoppedPartwayLeaveOneBrokenLineAndNoBlankOne) {
    constexpr rlim_t kNone = RLIM_INFINITY;
    struct Step {
        Level level;
        std::string record;
        rlim_t limit;  // the file size limit while it is logged
        bool fails;
    };
    struct Scenario {
        const char* what;
        std::vector<Step> steps;
        std::string expected;
    };
    const Level info = spdlog::level::info;
    const Scenario scenarios[] = {
        {"a record cut, then one refused whole",
         {{info, "whole one\n", kNone, false},
          {info, "cut in two\n", 15, true},
          {info, "refused\n", 15, true},
          {info, "whole two\n", kNone, false},
          {info, "whole three\n", kNone, false}},
         "whole one\ncut i\nwhole two\nwhole three\n"},
        {"three records in one write, stopped after the first",
         {{info, "whole one\n", kNone, false},
          {spdlog::level::trace, "t1\n", kNone, false},
          {spdlog::level::trace, "t2\n", kNone, false},
          {info, "i3\n", 10 + 3, true},
          {info, "whole two\n", kNone, false}},
         "whole one\nt1\nwhole two\n"},
        {"a record cut, then room for the mending line break alone",
         {{info, "whole one\n", kNone, false},
          {info, "cut in two\n", 10 + 3, true},
          {info, "refused\n", 13 + 1, true},
          {info, "whole two\n", kNone, false}},
         "whole one\ncut\nwhole two\n"},
        {"records that end no line, one cut",
         {{info, "whole one\n", kNone, false}, {info, "abcd", 10 + 2, true}, {info, "ef", kNone, false}},
         "whole one\nabef"},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        tt::TempDir dir;
        const std::string path = dir.file("limited.log");
        const tt::ChildOutcome outcome = tt::inChild([&]() -> std::string {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            auto file = openPlain(path);
            std::string wrong;
            for (const Step& step : scenario.steps) {
                limit.rlim_cur = step.limit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                try {
                    logText(*file, step.level, step.record);
                    if (step.fails) wrong += "no failure for \"" + step.record + "\"; ";
                } catch (const spdlog::spdlog_ex&) {
                    if (!step.fails) wrong += "a failure for \"" + step.record + "\"; ";
                }
            }
            file.reset();
            const std::string written = tt::readFile(path);
            if (written != scenario.expected) wrong += "the file holds \"" + written + "\"";
            return wrong;
        });
        EXPECT_FALSE(outcome.failed) << outcome.text;
        EXPECT_EQ(outcome.text, "");
    }
}

}  // namespace
