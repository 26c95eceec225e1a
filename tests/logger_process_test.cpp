// SPDX-License-Identifier: MIT
// The Logger and other processes: a child started while a file is attached
// inherits no descriptor to it, a child forked while threads log can log at
// once through the same Logger without repeating the parent's records, and
// workers forked from one master share its log file without tearing each
// other's records.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <tarn/utils/log/logger.hpp>

#include "support/console_capture.hpp"
#include "support/counting_sink.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

// This release's sanitizer runtimes keep the locks of their allocators that
// a thread of the parent held at the fork (glibc's malloc releases its own
// for the child): a child that allocates, forked while other threads
// allocate, may wait for ever inside the runtime, whatever the library
// does. There the cases built on exactly that do not run.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kChildMayAllocateBesideThreads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kChildMayAllocateBesideThreads = false;
#else
constexpr bool kChildMayAllocateBesideThreads = true;
#endif
#else
constexpr bool kChildMayAllocateBesideThreads = true;
#endif
constexpr const char* kSanitizerAllocatorAtFork = "the sanitizer's allocator may hold a lock of the parent's threads";

namespace {

namespace lg = tarn::utils::log;
namespace tt = tarn::utils::test;
using Level = spdlog::level::level_enum;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Starts /bin/sh listing where each of its descriptors points, the way a
// child of this process started at this moment sees them, and returns the
// listing.
std::string descriptorsOfAChild(bool viaPosixSpawn) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
    const char* argv[] = {"sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", nullptr};
    pid_t child = -1;
    if (viaPosixSpawn) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const int error = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            errno = error;
            fail("posix_spawn");
        }
    } else {
        child = ::fork();
        if (child < 0) fail("fork");
        if (child == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            ::execve("/bin/sh", const_cast<char**>(argv), environ);
            ::_exit(127);
        }
    }
    ::close(ends[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return listing;
}

// A child started with posix_spawn or fork and exec while a file is
// attached: it must not keep the file open (the file's space would outlive
// its deletion by log rotation, and the child could write into it), after
// the first open, a reopen of the same name, and a switch.
TEST(LoggerChildProcess, InheritsNoDescriptorToTheLogFile) {
    tt::TempDir dir;
    lg::Logger logger("parent");
    logger.SetConsoleSinkLevel(spdlog::level::off);
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    const std::vector<std::pair<const char*, std::string>> steps = {
        {"first open", first}, {"same name again", first}, {"another file", second}};
    for (const auto& [what, name] : steps) {
        logger.SetLogDestination(name);
        logger.RawLogger().info("parent record\n");
        for (bool viaPosixSpawn : {true, false}) {
            SCOPED_TRACE(std::string(what) + (viaPosixSpawn ? ", posix_spawn" : ", fork and exec"));
            const std::string listing = descriptorsOfAChild(viaPosixSpawn);
            EXPECT_NE(listing.find("pipe:"), std::string::npos) << "no listing: " << listing;
            EXPECT_EQ(listing.find(dir.file("")), std::string::npos) << listing;
        }
    }
}

// Waits up to `limit` for the child; kills it if it is still running then
// (`hung`). Returns its wait status.
int statusInTime(pid_t child, std::chrono::seconds limit, bool& hung) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// As statusInTime; whether the child ended by itself with status 0.
bool finishedInTime(pid_t child, std::chrono::seconds limit, bool& hung) {
    const int status = statusInTime(child, limit, hung);
    return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Threads log into the file and onto the console while another forks: the
// child's first record must not wait for a lock that a thread of the parent,
// which does not exist in the child, held at the moment of the fork. A hang
// fails the round after a generous limit rather than blocking the suite.
TEST(LoggerFork, AChildForkedWhileThreadsLogCanLogAtOnce) {
    constexpr int kRounds = 30;
    int hung = 0;
    int failed = 0;
    int childRecords = 0;
    tt::TempDir dir;
    tt::captureConsole([&] {
        for (int round = 0; round < kRounds; ++round) {
            const std::string path = dir.file("run" + std::to_string(round) + ".log");
            lg::Logger logger("forking");
            logger.SetConsoleSinkLevel(spdlog::level::info);  // the threads' info records reach stdout
            logger.SetLogDestination(path);
            {
                std::atomic<bool> stop{false};
                std::vector<std::thread> threads;
                for (int thread = 0; thread < 3; ++thread) {
                    threads.emplace_back([&, thread] {
                        const Level level = thread == 0 ? spdlog::level::trace : spdlog::level::info;
                        for (int index = 0; !stop; ++index)
                            logger.RawLogger().log(level, "thread {} record {}\n", thread, index);
                    });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const pid_t child = ::fork();
                if (child == 0) {
                    logger.RawLogger().error("child record\n");
                    logger.RawLogger().flush();
                    ::_exit(0);
                }
                // The child's locks are as the fork left them; the threads
                // have done their part.
                stop = true;
                for (std::thread& thread : threads) thread.join();
                bool roundHung = false;
                if (child < 0 || !finishedInTime(child, std::chrono::seconds(5), roundHung)) ++failed;
                hung += roundHung;
            }
            logger.SetLogDestination("");
            childRecords += count(tt::readFile(path), "[error] [:] child record\n") == 1;
        }
    });
    EXPECT_EQ(hung, 0) << "of " << kRounds << " children hung on their first record";
    EXPECT_EQ(failed, 0) << "of " << kRounds << " children did not end well";
    EXPECT_EQ(childRecords, kRounds) << "rounds whose child's record is in the file once";
}

// ThreadSanitizer lets one thread hold at most 64 mutexes at once, and a
// fork holds two of every Logger: there the case makes fewer.
#if defined(__SANITIZE_THREAD__)
constexpr int kManyLoggers = 24;
#else
constexpr int kManyLoggers = 1200;
#endif

// Many Loggers, some of them gone and replaced, three logged through by
// threads: a fork waits for each and the child logs through every one that
// lives, each record reaching that Logger's backend alone.
TEST(LoggerFork, AChildLogsThroughEachOfManyLoggersThatCameAndWent) {
    struct Live {
        std::unique_ptr<lg::Logger> logger;
        std::shared_ptr<tt::CountingSink> counter;
    };
    std::vector<Live> live;
    auto make = [&live] {
        Live made{std::make_unique<lg::Logger>("many"), std::make_shared<tt::CountingSink>()};
        made.logger->SetConsoleSinkLevel(spdlog::level::off);
        made.logger->RawLogger().sinks().push_back(made.counter);
        live.push_back(std::move(made));
    };
    for (int i = 0; i < kManyLoggers; ++i) make();
    for (std::size_t i = 0; i < live.size(); i += 3) live[i].logger.reset();
    for (int i = 0; i < kManyLoggers / 3; ++i) make();

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // One among the first, one in the middle, the one made last.
    for (std::size_t at : {std::size_t{0}, live.size() / 2, live.size() - 1}) {
        while (!live[at].logger) ++at;
        threads.emplace_back([&, at] {
            while (!stop) live[at].logger->RawLogger().info("thread record\n");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t child = ::fork();
    if (child == 0) {
        int wrong = 0;
        for (const Live& each : live) {
            if (!each.logger) continue;
            const int before = each.counter->records;
            each.logger->RawLogger().error("child record\n");
            wrong += each.counter->records != before + 1;
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    bool hung = false;
    EXPECT_TRUE(child > 0 && finishedInTime(child, std::chrono::seconds(20), hung));
    EXPECT_FALSE(hung);
}

// Every fork takes the locks of the live Loggers in one order, whatever
// order they were made in. A new Logger may take the place of one that is
// gone, and ThreadSanitizer, which knows a lock by its address, would
// otherwise see one fork take A's locks before B's and a later one B's
// before A's: a deadlock it reports, and that programs tested under it
// would meet, though the forks never run at once. (Only that sanitizer sees
// the order: elsewhere this case passes either way.) Two Loggers a round,
// gone in the order made and then in the other, so that the next two take
// each other's places whichever place the library hands out first.
TEST(LoggerFork, EveryForkTakesTheLoggersLocksInOneOrder) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto first = std::make_unique<lg::Logger>("first");
        auto second = std::make_unique<lg::Logger>("second");
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        bool hung = false;
        EXPECT_TRUE(child > 0 && finishedInTime(child, std::chrono::seconds(10), hung));
        if (round % 2 == 0) {
            first.reset();
            second.reset();
        } else {
            second.reset();
            first.reset();
        }
    }
}

// Records the parent logged before a fork are in the file once, whatever the
// child does: trace records waiting in the file's buffer at the moment of
// the fork must not be written a second time by the child's copy of that
// buffer, when the child flushes it with a record of its own or when it
// exits through exit().
TEST(LoggerFork, NoRecordIsDuplicatedByTheFork) {
    struct Row {
        const char* what;
        void (*child)(spdlog::logger&);
        bool childRecord;
    };
    const Row rows[] = {
        {"the child logs a debug record (flushed)",
         [](spdlog::logger& logger) {
             logger.debug("child record\n");
             ::_exit(0);
         },
         true},
        {"the child calls exit()", [](spdlog::logger&) { std::exit(0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const std::string path = dir.file("run.log");
        lg::Logger logger("forking");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(path);
        for (int index = 0; index < 10; ++index) logger.RawLogger().trace("parent record {}\n", index);
        // Nothing of the test's own for the child to repeat; fflush(nullptr)
        // would write out the log file's buffer as well.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        if (child == 0) row.child(logger.RawLogger());
        bool hung = false;
        EXPECT_TRUE(child > 0 && finishedInTime(child, std::chrono::seconds(10), hung));
        logger.SetLogDestination("");

        const std::string written = tt::readFile(path);
        for (int index = 0; index < 10; ++index)
            EXPECT_EQ(count(written, "[trace] [:] parent record " + std::to_string(index) + "\n"), 1u)
                << written;
        EXPECT_EQ(count(written, "child record\n"), row.childRecord ? 1u : 0u) << written;
    }
}

// A program that ends with exit() while a Logger lives (one of main()'s,
// or one never destroyed) finds its last trace records in the file, as the
// C library writes out its streams at exit(); _exit() writes nothing out.
TEST(LoggerExit, ExitWritesOutTheTraceRecordsThatWait) {
    struct Row {
        const char* what;
        void (*end)();
        bool written;
    };
    const Row rows[] = {
        {"exit()", [] { std::exit(0); }, true},
        {"_exit()", [] { ::_exit(0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tt::TempDir dir;
        const std::string path = dir.file("run.log");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* logger = new lg::Logger("ending");  // never destroyed
            logger->SetConsoleSinkLevel(spdlog::level::off);
            logger->SetLogDestination(path);
            for (int index = 0; index < 3; ++index) logger->RawLogger().trace("last words {}\n", index);
            row.end();
        }
        bool hung = false;
        EXPECT_TRUE(finishedInTime(child, std::chrono::seconds(10), hung));
        const std::string written = tt::readFile(path);
        EXPECT_EQ(count(written, "[trace] [:] last words"), row.written ? 3u : 0u) << written;
    }
}

// The prefork server: the master opens the log file, forks workers, and
// every worker logs through the Logger it inherited, from two threads,
// records of every level from 20 bytes to 60 KB. The file is shared by all
// of them (one open file description, appending), so a record that reaches
// it in more than one write can be split by another process's write; every
// record must be found whole, on a line of its own, exactly once.
TEST(LoggerFork, PreforkWorkersSharingTheFileTearNoRecord) {
    constexpr int kWorkers = 4;
    constexpr int kThreads = 2;
    constexpr int kRecords = 300;  // per thread
    using Key = std::tuple<int, int, int>;
    // A record's length, spread evenly over the orders of magnitude between
    // 20 bytes and 60 KB, and the byte that fills it.
    const auto lengthOf = [](int worker, int thread, int index) {
        const unsigned mixed = static_cast<unsigned>(index * 7919 + thread * 104729 + worker * 1299709);
        const double exponent = std::log10(20.0) + (std::log10(60000.0) - std::log10(20.0)) * (mixed % 1000) / 999.0;
        return static_cast<std::size_t>(std::pow(10.0, exponent));
    };
    const auto fillOf = [](int worker, int thread, int index) {
        return static_cast<char>('a' + (worker * kThreads + thread + index) % 26);
    };

    tt::TempDir dir;
    const std::string path = dir.file("shared.log");
    lg::Logger logger("master");
    logger.SetConsoleSinkLevel(spdlog::level::off);
    logger.SetLogDestination(path);
    logger.RawLogger().info("master ready\n");

    std::vector<pid_t> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << "fork";
        if (child == 0) {
            std::vector<std::thread> threads;
            for (int thread = 0; thread < kThreads; ++thread) {
                threads.emplace_back([&, worker, thread] {
                    for (int index = 0; index < kRecords; ++index) {
                        const auto level = static_cast<Level>((worker + thread + index) % 6);
                        logger.RawLogger().log(level, "w{} t{} n{} {}\n", worker, thread, index,
                                               std::string(lengthOf(worker, thread, index),
                                                           fillOf(worker, thread, index)));
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
            logger.RawLogger().flush();
            ::_exit(0);
        }
        workers.push_back(child);
    }
    for (const pid_t worker : workers) {
        bool hung = false;
        EXPECT_TRUE(finishedInTime(worker, std::chrono::seconds(120), hung)) << "worker " << worker;
        EXPECT_FALSE(hung);
    }
    logger.SetLogDestination("");

    // Every line: "(stamp) [level] [:] w<w> t<t> n<n> <fill × length>".
    std::map<Key, int> seen;
    long broken = 0;
    std::string firstBroken;
    const std::string text = tt::readFile(path);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const auto mark = line.find("] [:] w");
        int worker = -1, thread = -1, index = -1;
        bool whole = line.size() > 27 && line[0] == '(' && mark != std::string_view::npos;
        const char* next = whole ? line.data() + mark + 7 : nullptr;
        const char* const last = line.data() + line.size();
        for (auto [field, prefix] : {std::pair{&worker, '\0'}, std::pair{&thread, 't'}, std::pair{&index, 'n'}}) {
            if (!whole) break;
            if (prefix != '\0') {
                whole = last - next > 2 && next[0] == ' ' && next[1] == prefix;
                next += 2;
            }
            const auto parsed = whole ? std::from_chars(next, last, *field) : std::from_chars_result{};
            whole = whole && parsed.ec == std::errc();
            next = parsed.ptr;
        }
        whole = whole && worker >= 0 && worker < kWorkers && thread >= 0 && thread < kThreads && index >= 0 &&
                index < kRecords && next < last && *next == ' ';
        if (whole) {
            const std::string_view fill(next + 1, static_cast<std::size_t>(last - next - 1));
            const char expected = fillOf(worker, thread, index);
            whole = fill.size() == lengthOf(worker, thread, index) &&
                    std::all_of(fill.begin(), fill.end(), [&](char byte) { return byte == expected; });
        }
        if (whole) {
            ++seen[Key{worker, thread, index}];
        } else if (line.find("master ready") == std::string_view::npos) {
            if (broken++ == 0) firstBroken = std::string(line.substr(0, 120));
        }
    }
    long missing = 0;
    long repeated = 0;
    for (int worker = 0; worker < kWorkers; ++worker)
        for (int thread = 0; thread < kThreads; ++thread)
            for (int index = 0; index < kRecords; ++index) {
                const auto found = seen.find(Key{worker, thread, index});
                missing += found == seen.end();
                repeated += found != seen.end() && found->second > 1;
            }
    EXPECT_EQ(broken, 0) << "lines that are no whole record, the first: " << firstBroken;
    EXPECT_EQ(missing, 0) << "of " << kWorkers * kThreads * kRecords << " records not found whole";
    EXPECT_EQ(repeated, 0) << "records found more than once";
}

// The fork handlers take each Logger's configuration mutex, then its
// fan-out's, the order every member keeps. A fork while other threads
// change the console's threshold (raising it flushes, under both mutexes),
// switch the file and log must neither stop the process that forks nor
// leave the child a mutex taken, which the child's own reconfiguration
// would wait for. The rounds run in a process of their own that reports
// each one, as a deadlock would stop that process itself.
TEST(LoggerFork, AForkWhileOtherThreadsReconfigureHangsNeitherParentNorChild) {
    if (!kChildMayAllocateBesideThreads) GTEST_SKIP() << kSanitizerAllocatorAtFork;
    constexpr int kRounds = 200;
    tt::TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::fflush(nullptr);
    const pid_t forking = ::fork();
    ASSERT_GE(forking, 0);
    if (forking == 0) {
        ::close(ends[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || ::dup2(quiet, STDERR_FILENO) < 0) ::_exit(1);
        lg::Logger logger("reconfigured");
        logger.SetConsoleSinkLevel(spdlog::level::off);
        logger.SetLogDestination(dir.file("a.log"));
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            while (!stop) {
                logger.SetConsoleSinkLevel(spdlog::level::trace);
                logger.SetConsoleSinkLevel(spdlog::level::err);
            }
        });
        threads.emplace_back([&] {
            for (int index = 0; !stop; ++index) logger.SetLogDestination(dir.file(index % 2 ? "a.log" : "b.log"));
        });
        threads.emplace_back([&] {
            while (!stop) logger.RawLogger().info("thread record\n");
        });
        // A child that hangs costs its round's limit: a few show the fault.
        for (int round = 0, hung = 0; round < kRounds && hung < 3; ++round) {
            const pid_t child = ::fork();
            if (child == 0) {
                logger.SetConsoleSinkLevel(spdlog::level::warn);
                logger.SetLogDestination(dir.file("child" + std::to_string(round) + ".log"));
                logger.RawLogger().error("child record\n");
                ::_exit(logger.LogDestinationOpen() ? 0 : 1);
            }
            bool childHung = false;
            const bool ended = child > 0 && finishedInTime(child, std::chrono::seconds(5), childHung);
            hung += childHung;
            const char outcome = childHung ? 'h' : ended ? 'o' : 'f';
            if (::write(ends[1], &outcome, 1) != 1) ::_exit(1);
        }
        stop = true;
        for (std::thread& thread : threads) thread.join();
        ::_exit(0);
    }
    ::close(ends[1]);
    // One letter a round: o the child reconfigured and logged, h it hung,
    // f it failed otherwise.
    std::string outcomes;
    bool stopped = false;
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, 20000);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            stopped = true;
            ::kill(forking, SIGKILL);
            break;
        }
        char got[256];
        const ssize_t read = ::read(ends[0], got, sizeof got);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        outcomes.append(got, static_cast<std::size_t>(read));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(forking, &status, 0);
    EXPECT_FALSE(stopped) << "the forking process stopped after " << outcomes.size() << " rounds";
    EXPECT_EQ(count(outcomes, "o"), static_cast<std::size_t>(kRounds)) << outcomes;
    EXPECT_TRUE(stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
}

// One round of the case below, in a process of its own, started afresh
// from the test: the process's first Logger is built on a terminal by one
// thread while the main thread forks, and the child builds a Logger and
// logs. The fork comes `delay` after the thread starts building. Returns
// the round's exit status: 0 when the child logged, kChildHung when it hung
// and was killed.
constexpr int kChildHung = 3;
int firstLoggerOnATerminalRound(std::chrono::microseconds delay) {
    int master = -1;
    int terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return 1;
    if (::dup2(terminal, STDOUT_FILENO) < 0 || ::dup2(terminal, STDERR_FILENO) < 0) return 1;
    // spdlog's check reads COLORTERM and TERM once per process, under an
    // initialisation guard. Looked up in an environment this large, of names
    // that begin alike, each read takes milliseconds (getenv() compares
    // every entry), and a fork lands in the middle of the check far more
    // often.
    // Kept until the process ends: `environ` points into them.
    static std::vector<std::string> entries;
    static std::vector<char*> block;
    for (int index = 0; index < 200000; ++index) {
        entries.push_back("COLORTERMX" + std::to_string(index) + "=x");
        entries.push_back("TERMX" + std::to_string(index) + "=x");
    }
    entries.emplace_back("TERM=xterm");
    for (std::string& entry : entries) block.push_back(entry.data());
    block.push_back(nullptr);
    environ = block.data();

    std::atomic<bool> building{false};
    std::thread first([&] {
        building = true;
        lg::Logger logger("first");
    });
    while (!building) {
    }
    for (const auto until = std::chrono::steady_clock::now() + delay; std::chrono::steady_clock::now() < until;) {
    }
    const pid_t child = ::fork();
    if (child == 0) {
        lg::Logger logger("child");
        logger.RawLogger().error("child record\n");
        ::_exit(0);
    }
    // Generous: a child that is merely slow (the suite runs beside
    // hundreds of threads of other cases, and this child looks through
    // 400,000 variables) must not pass for one that waits for ever.
    bool hung = false;
    const bool logged = child > 0 && finishedInTime(child, std::chrono::seconds(30), hung);
    first.join();
    return hung ? kChildHung : logged ? 0 : 1;
}

// spdlog decides once per process whether the terminal takes colour, in a
// function-local static that the first console sink on a terminal sets up
// under an initialisation guard. A child forked while another thread is
// inside it inherits the guard taken, and would wait for ever on its first
// Logger on a terminal. Round after round in a fresh process on a
// pseudo-terminal, the child must log. (The test process itself must not
// have built a Logger on a terminal before, or the check is done already and
// the rounds prove nothing: under ctest its streams are no terminal.)
TEST(LoggerFork, AChildForkedWhileTheFirstLoggerIsBuiltOnATerminalCanLog) {
    if (!kChildMayAllocateBesideThreads) GTEST_SKIP() << kSanitizerAllocatorAtFork;
    if (!tt::terminalAvailable()) GTEST_SKIP() << "no pseudo-terminal here";
    constexpr int kRounds = 20;
    int hung = 0;
    int failed = 0;
    int rounds = 0;
    // A child that hangs costs its round's limit: a few show the fault.
    for (; rounds < kRounds && hung < 3; ++rounds) {
        std::fflush(nullptr);
        const pid_t round = ::fork();
        // Forks at moments spread over the milliseconds the check takes.
        if (round == 0) ::_exit(firstLoggerOnATerminalRound(std::chrono::microseconds(250 * (rounds % 8))));
        bool roundHung = false;
        const int status = round > 0 ? statusInTime(round, std::chrono::seconds(60), roundHung) : 0;
        if (!roundHung && WIFEXITED(status) && WEXITSTATUS(status) == kChildHung) {
            ++hung;
        } else if (round < 0 || roundHung || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    EXPECT_EQ(hung, 0) << "of " << rounds << " children hung on their first Logger";
    EXPECT_EQ(failed, 0) << "of " << rounds << " rounds did not end well";
}

}  // namespace
