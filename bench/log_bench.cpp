// SPDX-License-Identifier: MIT
// Logger against a plain spdlog logger set up by hand for the same output:
// one basic_file_sink_mt, or the two colour console sinks, with the same
// line format, thresholds and flush_on(debug). Both sides log the same
// records through the same call site, into files in one scratch directory.

// Trace records are compiled out of SPDLOG_LOGGER_TRACE unless allowed.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <tarn/utils/log/logger.hpp>

#include "bench_case.hpp"

namespace {

namespace tl = tarn::utils::log;
namespace tb = tarn::utils::bench;
namespace fs = std::filesystem;
using Plain = std::shared_ptr<spdlog::logger>;

fs::path scratch;  // where every log file goes; removed at exit
std::size_t infoLineLength = 0;  // of a line logInfo() writes, measured by sidesAgree()

std::string logFile(const char* name) {
    return (scratch / name).string();
}

// One call site for both sides, so both records carry the same [file:line];
// kept out of line, so neither side gets it compiled differently.
[[gnu::noinline]] void logInfo(spdlog::logger& logger, int i) {
    SPDLOG_LOGGER_INFO(&logger, "request {} served in {} us\n", i, 42);
}

[[gnu::noinline]] void logTrace(spdlog::logger& logger, int i) {
    SPDLOG_LOGGER_TRACE(&logger, "request {} served in {} us\n", i, 42);
}

[[gnu::noinline]] void logDebug(spdlog::logger& logger, int i) {
    SPDLOG_LOGGER_DEBUG(&logger, "request {} served in {} us\n", i, 42);
}

// ---- the anchors: plain spdlog, configured as Logger configures its backend

std::unique_ptr<spdlog::formatter> lineFormatter() {
    return std::make_unique<spdlog::pattern_formatter>(
        "%^(%Y-%m-%d %T.%e) [%l] [%s:%#] %v%$", spdlog::pattern_time_type::local, std::string());
}

Plain plainLogger(spdlog::sinks_init_list sinks) {
    auto logger = std::make_shared<spdlog::logger>("anchor", sinks);
    logger->set_formatter(lineFormatter());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::debug);
    return logger;
}

Plain plainFileLogger(const std::string& path) {
    return plainLogger({std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true)});
}

Plain plainConsoleLogger(spdlog::level::level_enum threshold) {
    auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    auto err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    out->set_level(threshold);
    err->set_level(threshold);
    return plainLogger({out, err});
}

// What a record that no sink admits cannot cost less than: the message
// formatted and the clock read. One console sink at err, and no flush_on,
// so that nothing follows a record it does not take.
Plain plainDroppingLogger() {
    auto err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    err->set_level(spdlog::level::err);
    auto logger = std::make_shared<spdlog::logger>("anchor", err);
    logger->set_formatter(lineFormatter());
    logger->set_level(spdlog::level::trace);
    return logger;
}

// ---- the project's side

std::unique_ptr<tl::Logger> fileLogger(const std::string& path) {
    auto logger = std::make_unique<tl::Logger>("project");
    logger->SetLogDestination(path);
    return logger;
}

// ---- the cases

template <typename Log>
void logEach(benchmark::State& state, spdlog::logger& logger, Log log) {
    int i = 0;
    for (auto _ : state) log(logger, ++i);
}

// Four threads share one logger of each side, made before the threads start.
std::unique_ptr<tl::Logger> sharedProject;
Plain sharedAnchor;

// `count` loggers live while the benchmark forks a child that exits at once
// and waits for it: what fork() costs with that many of them.
template <typename Make>
void forkWith(benchmark::State& state, int count, Make make) {
    std::vector<decltype(make())> live;
    for (int i = 0; i < count; ++i) live.push_back(make());
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child < 0) {
            state.SkipWithError("fork failed");
            break;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

// The prefork server: the master opens the log file, four workers forked
// from it log through what they inherited, each record of a length between
// 20 bytes and 2 KB, every level. One iteration is one round of workers,
// timed from the first fork to the last exit.
constexpr int kWorkers = 4;
constexpr int kWorkerRecords = 5000;

[[gnu::noinline]] void logSized(spdlog::logger& logger, int i) {
    static const std::string filler(2048, 'x');
    const auto level = static_cast<spdlog::level::level_enum>(i % 6);
    const std::size_t length = 20 + static_cast<std::size_t>(i * 7919) % 2000;
    logger.log(level, "record {} {}\n", i, std::string_view(filler.data(), length));
}

void preforkRounds(benchmark::State& state, spdlog::logger& logger) {
    for (auto _ : state) {
        std::vector<pid_t> workers;
        for (int worker = 0; worker < kWorkers; ++worker) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int i = 0; i < kWorkerRecords; ++i) logSized(logger, i);
                logger.flush();
                ::_exit(0);
            }
            if (child > 0) workers.push_back(child);
        }
        for (const pid_t worker : workers) {
            int status = 0;
            ::waitpid(worker, &status, 0);
        }
        if (workers.size() != kWorkers) {
            state.SkipWithError("fork failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWorkers * kWorkerRecords);
}

void registerCases() {
    auto plain = [](benchmark::internal::Benchmark*) {};

    tb::addCase(
        "log_file_info_flushed",
        [](benchmark::State& state) {
            auto logger = fileLogger(logFile("info-project.log"));
            logEach(state, logger->RawLogger(), logInfo);
        },
        [](benchmark::State& state) {
            auto logger = plainFileLogger(logFile("info-anchor.log"));
            logEach(state, *logger, logInfo);
        },
        plain);
    tb::addCase(
        "log_file_trace",
        [](benchmark::State& state) {
            auto logger = fileLogger(logFile("trace-project.log"));
            logEach(state, logger->RawLogger(), logTrace);
        },
        [](benchmark::State& state) {
            auto logger = plainFileLogger(logFile("trace-anchor.log"));
            logEach(state, *logger, logTrace);
        },
        plain);
    // Registered side by side by hand: each side sets up its own shared logger.
    benchmark::RegisterBenchmark("log_file_info_4threads/project",
                                 [](benchmark::State& state) {
                                     logEach(state, sharedProject->RawLogger(), logInfo);
                                 })
        ->Setup([](const benchmark::State&) {
            sharedProject = fileLogger(logFile("threads-project.log"));
        })
        ->Teardown([](const benchmark::State&) { sharedProject.reset(); })
        ->Threads(4)
        ->UseRealTime();
    benchmark::RegisterBenchmark("log_file_info_4threads/anchor",
                                 [](benchmark::State& state) { logEach(state, *sharedAnchor, logInfo); })
        ->Setup([](const benchmark::State&) {
            sharedAnchor = plainFileLogger(logFile("threads-anchor.log"));
        })
        ->Teardown([](const benchmark::State&) { sharedAnchor.reset(); })
        ->Threads(4)
        ->UseRealTime();
    // What a flushed record costs at the least: one write(2) of a line as
    // long, appended to a file. Only a third side of the case, printed
    // beside its ratio.
    benchmark::RegisterBenchmark("log_file_info_flushed/write", [](benchmark::State& state) {
        const int descriptor =
            ::open(logFile("info-write.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        const std::string line = std::string(infoLineLength - 1, 'x') + '\n';
        for (auto _ : state)
            if (::write(descriptor, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                state.SkipWithError("write failed");
        ::close(descriptor);
    });
    tb::addCase(
        "log_prefork_4procs",
        [](benchmark::State& state) {
            auto logger = fileLogger(logFile("prefork-project.log"));
            logger->SetConsoleSinkLevel(spdlog::level::off);
            preforkRounds(state, logger->RawLogger());
        },
        [](benchmark::State& state) {
            auto logger = plainFileLogger(logFile("prefork-anchor.log"));
            preforkRounds(state, *logger);
        },
        [](benchmark::internal::Benchmark* bench) { bench->UseRealTime()->Unit(benchmark::kMillisecond); });
    tb::addCase(
        "log_console_below_threshold",
        [](benchmark::State& state) {
            tl::Logger logger("project");
            logger.SetConsoleSinkLevel(spdlog::level::err);
            logEach(state, logger.RawLogger(), logInfo);
        },
        [](benchmark::State& state) {
            auto logger = plainConsoleLogger(spdlog::level::err);
            logEach(state, *logger, logInfo);
        },
        plain);
    // A debug record that nothing admits (console at err, no file): on the
    // project's side flush_on(debug) stands, but no flush follows a record no
    // sink took.
    tb::addCase(
        "log_console_dropped",
        [](benchmark::State& state) {
            tl::Logger logger("project");
            logEach(state, logger.RawLogger(), logDebug);
        },
        [](benchmark::State& state) {
            auto logger = plainDroppingLogger();
            logEach(state, *logger, logDebug);
        },
        plain);
    // The same from two threads: no lock is shared, so each thread's cost
    // should grow no more than the anchor's does.
    benchmark::RegisterBenchmark("log_console_dropped_2threads/project",
                                 [](benchmark::State& state) {
                                     logEach(state, sharedProject->RawLogger(), logDebug);
                                 })
        ->Setup([](const benchmark::State&) { sharedProject = std::make_unique<tl::Logger>("project"); })
        ->Teardown([](const benchmark::State&) { sharedProject.reset(); })
        ->Threads(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("log_console_dropped_2threads/anchor",
                                 [](benchmark::State& state) { logEach(state, *sharedAnchor, logDebug); })
        ->Setup([](const benchmark::State&) { sharedAnchor = plainDroppingLogger(); })
        ->Teardown([](const benchmark::State&) { sharedAnchor.reset(); })
        ->Threads(2)
        ->UseRealTime();
    // fork() with live Loggers against fork() with as many plain loggers
    // holding the same two console sinks: the difference is what the
    // Logger's fork handlers do. Wall time, since the child runs meanwhile.
    for (const int count : {0, 100, 1000, 10000}) {
        tb::addCase(
            "fork_" + std::to_string(count) + "_loggers",
            [count](benchmark::State& state) {
                forkWith(state, count, [] { return std::make_unique<tl::Logger>("project"); });
            },
            [count](benchmark::State& state) {
                forkWith(state, count, [] { return plainConsoleLogger(spdlog::level::err); });
            },
            [](benchmark::internal::Benchmark* bench) {
                bench->UseRealTime()->Unit(benchmark::kMillisecond);
            });
    }
}

// ---- both sides must write the same lines

std::string withoutTimestamps(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::string lines = text.str(), result;
    // Each record starts with "(YYYY-MM-DD HH:MM:SS.mmm) ", 26 bytes.
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end + 1;
        result += lines.substr(at, end - at).substr(std::min<std::size_t>(26, end - at));
        at = end;
    }
    return result;
}

bool sidesAgree() {
    {
        auto project = fileLogger(logFile("agree-project.log"));
        auto anchor = plainFileLogger(logFile("agree-anchor.log"));
        for (int i = 1; i <= 3; ++i) {
            logInfo(project->RawLogger(), i);
            logInfo(*anchor, i);
            logTrace(project->RawLogger(), i);
            logTrace(*anchor, i);
        }
    }
    {
        std::ifstream written(logFile("agree-project.log"));
        std::string first;
        std::getline(written, first);
        infoLineLength = first.size() + 1;
    }
    const std::string project = withoutTimestamps(logFile("agree-project.log"));
    const std::string anchor = withoutTimestamps(logFile("agree-anchor.log"));
    if (project.empty() || project != anchor) {
        std::fprintf(stderr, "log_bench: project and anchor write different lines:\n%s---\n%s",
                     project.c_str(), anchor.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string pattern = (fs::temp_directory_path() / "tarn-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("log_bench: mkdtemp");
        return 1;
    }
    scratch = pattern;

    int status = 1;
    if (sidesAgree()) {
        registerCases();
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
