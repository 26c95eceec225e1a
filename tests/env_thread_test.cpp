// SPDX-License-Identifier: MIT
// The environment functions from many threads at once, and a fork while they
// run. Every round runs in a child process of its own, so that a crash or a
// hang is counted instead of ending the test program. This program's own
// process never calls the functions: each round starts from a library that
// has not been used yet, as a freshly started program does.
#include <gnu/libc-version.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tarn/utils/env.hpp>

// Two sanitizers cannot follow a fork of a process with threads.
// ThreadSanitizer takes threads started in the child for threads of the
// parent: there the child calls every function in turn from its one thread.
// This release's AddressSanitizer keeps the locks of its allocator that a
// thread of the parent held at the fork (glibc's malloc releases its own for
// the child), so any allocation in the child may wait for ever: there the
// fork case does not run.
#if defined(__SANITIZE_THREAD__)
#define TARN_TEST_THREAD_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define TARN_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARN_TEST_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define TARN_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TARN_TEST_THREAD_SANITIZER
constexpr bool kThreadsAfterFork = false;
#else
constexpr bool kThreadsAfterFork = true;
#endif
#ifdef TARN_TEST_ADDRESS_SANITIZER
constexpr bool kAllocatesAfterFork = false;
#else
constexpr bool kAllocatesAfterFork = true;
#endif

extern char** environ;

namespace {

namespace tu = tarn::utils;
using namespace std::chrono_literals;

#ifdef TARN_TEST_THREAD_SANITIZER
// ThreadSanitizer cannot see into the C library, whose getenv() reads
// environ with plain loads. This reads it as glibc's getenv() does, but with
// acquire loads that it follows, so that it judges how the changes made
// here publish what such a reader finds.
const char* directGetenv(const char* name) {
    const std::size_t length = std::strlen(name);
    char** const block = __atomic_load_n(&environ, __ATOMIC_ACQUIRE);
    for (std::size_t at = 0; block != nullptr; ++at) {
        const char* const entry = __atomic_load_n(&block[at], __ATOMIC_ACQUIRE);
        if (entry == nullptr) break;
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return entry + length + 1;
    }
    return nullptr;
}
#else
const char* directGetenv(const char* name) {
    return ::getenv(name);
}
#endif

// Every value names its variable and the generation its writer was at, so
// that a reader recognises a value that was never set: "TARN_S2:17".
// Variables of three groups, each changed by one kind of call:
//   TARN_S<k>  by setenv and unsetenv, one at a time
//   TARN_M<k>  by setenv(map), all of them in every call
//   TARN_B<k>  ballast set once, so that the block is of a usual size
// clearenv removes all of them.
constexpr int kSingles = 16;
constexpr int kMapped = 6;
constexpr int kBallast = 30;

std::string name(char group, int index) {
    return std::string("TARN_") + group + std::to_string(index);
}

std::string valueOf(const std::string& name, unsigned long generation) {
    return name + ':' + std::to_string(generation);
}

enum class Call { setenv, unsetenv, setenvMap, clearenv, get, snapshot, printenv, directGetenv };

const char* callName(Call call) {
    switch (call) {
    case Call::setenv: return "setenv";
    case Call::unsetenv: return "unsetenv";
    case Call::setenvMap: return "setenv(map)";
    case Call::clearenv: return "clearenv";
    case Call::get: return "env(name)";
    case Call::snapshot: return "env()";
    case Call::printenv: return "printenv";
    case Call::directGetenv: return "the C library's getenv";
    }
    return "?";
}

const std::vector<Call> kEveryCall = {Call::setenv, Call::unsetenv, Call::setenvMap, Call::clearenv,
                                      Call::get,    Call::snapshot, Call::printenv};

// What the threads of one process share: the generation each writer has
// published before writing it, and the first fault a reader saw.
struct Shared {
    Shared() = default;
    // Goes on from the generations of `before`, whose values the environment
    // may still hold (in a forked child).
    explicit Shared(const Shared& before)
        : singleGeneration(before.singleGeneration.load()), mapGeneration(before.mapGeneration.load()) {}

    std::atomic<unsigned long> singleGeneration{0};
    std::atomic<unsigned long> mapGeneration{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> faulty{false};

    void fault(const std::string& what) {
        if (!faulty.exchange(true)) std::fprintf(stderr, "env_thread_test: %s\n", what.c_str());
    }

    // Whether `value` is one that the writer of `name` has set by now.
    bool wasSet(const std::string& name, const std::string& value) const {
        const bool mapped = name.compare(0, 6, "TARN_M") == 0;
        const bool ballast = name.compare(0, 6, "TARN_B") == 0;
        if (!mapped && !ballast && name.compare(0, 6, "TARN_S") != 0) return false;
        if (value.compare(0, name.size() + 1, name + ':') != 0) return false;
        const std::string digits = value.substr(name.size() + 1);
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long generation = std::stoul(digits);
        if (ballast) return generation == 0;
        return generation <= (mapped ? mapGeneration : singleGeneration).load();
    }

    // A whole view of the environment, as a snapshot or a listing shows it:
    // every value one that was set, and the mapped variables all there with
    // one generation, or none of them.
    void checkWhole(const tu::EnvMap& variables, const char* by) {
        int mapped = 0;
        std::string mapValueSeen;
        unsigned long mapGenerationSeen = 0;
        for (const auto& [name, value] : variables) {
            if (!wasSet(name, value)) return fault(std::string(by) + " shows " + name + "=" + value + ", never set");
            if (name.compare(0, 6, "TARN_M") != 0) continue;
            const unsigned long generation = std::stoul(value.substr(name.size() + 1));
            if (mapped++ > 0 && generation != mapGenerationSeen)
                return fault(std::string(by) + " shows a map half applied: " + mapValueSeen + " beside " + value);
            mapGenerationSeen = generation;
            mapValueSeen = value;
        }
        if (mapped != 0 && mapped != kMapped)
            return fault(std::string(by) + " shows " + std::to_string(mapped) + " of the map's " +
                         std::to_string(kMapped) + " variables");
    }
};

// One thread's work: `call` again and again until told to stop, or `turns`
// times.
void work(Call call, Shared& shared, unsigned seed, unsigned long turns = std::numeric_limits<unsigned long>::max()) {
    unsigned long turn = seed;
    for (; !shared.stop && turns > 0; --turns) {
        ++turn;
        switch (call) {
        case Call::setenv: {
            const unsigned long generation = ++shared.singleGeneration;
            const std::string variable = name('S', static_cast<int>(turn % kSingles));
            tu::setenv(variable, valueOf(variable, generation));
            break;
        }
        case Call::unsetenv:
            tu::unsetenv(name('S', static_cast<int>(turn % kSingles)));
            break;
        case Call::setenvMap: {
            const unsigned long generation = ++shared.mapGeneration;
            tu::EnvMap map;
            for (int index = 0; index < kMapped; ++index)
                map.emplace(name('M', index), valueOf(name('M', index), generation));
            tu::setenv(map);
            break;
        }
        case Call::clearenv:
            tu::clearenv();
            std::this_thread::sleep_for(200us);  // so that there is something to clear
            break;
        case Call::get: {
            const std::string variable =
                turn % 2 ? name('S', static_cast<int>(turn % kSingles)) : name('M', static_cast<int>(turn % kMapped));
            std::string value;
            if (tu::env(variable, value) && !shared.wasSet(variable, value))
                shared.fault("env(name) gives " + variable + "=" + value + ", never set");
            break;
        }
        case Call::snapshot:
            shared.checkWhole(tu::env(), "env()");
            break;
        case Call::directGetenv: {
            // Past this library's lock: may miss a variable that is set,
            // but a value it finds must be whole.
            const std::string variable = name('S', static_cast<int>(turn % kSingles));
            const char* value = directGetenv(variable.c_str());
            if (value != nullptr && !shared.wasSet(variable, value))
                shared.fault("getenv gives " + variable + "=" + value + ", never set");
            break;
        }
        case Call::printenv: {
            const std::string listing = tu::printenv();
            tu::EnvStrings lines;
            for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
                end = listing.find('\n', at);
                if (end == std::string::npos) {
                    shared.fault("printenv's last line has no line feed");
                    break;
                }
                lines.push_back(listing.substr(at, end - at));
            }
            shared.checkWhole(tu::envStringsToMap(lines), "printenv");
            break;
        }
        }
    }
}

// The environment each round starts from: only self-describing values.
// Set through the C library, while this process has no other thread.
void startEnvironment() {
    ::clearenv();
    for (int index = 0; index < kBallast; ++index)
        ::setenv(name('B', index).c_str(), valueOf(name('B', index), 0).c_str(), 1);
    for (int index = 0; index < kMapped; ++index)
        ::setenv(name('M', index).c_str(), valueOf(name('M', index), 0).c_str(), 1);
}

// Runs one thread per element of `calls`, all let go at once when the last
// is made, then `during` (when given) on this thread and lets them run
// `duration` longer. Returns false when a thread saw a fault or `during`
// returned false. (Threads that ran as soon as they were made would leave
// the making of the rest a share of the processors that shrinks with each:
// 144 of them took 25 seconds under ThreadSanitizer.)
bool runAtOnce(const std::vector<Call>& calls, std::chrono::milliseconds duration,
               const std::function<bool(Shared&)>& during = {}, const Shared& before = Shared()) {
    Shared shared(before);
    std::mutex startMutex;
    std::condition_variable start;
    bool go = false;
    std::vector<std::thread> threads;
    unsigned seed = 0;
    for (Call call : calls) {
        threads.emplace_back([call, &shared, seed, &startMutex, &start, &go] {
            {
                std::unique_lock<std::mutex> lock(startMutex);
                start.wait(lock, [&go] { return go; });
            }
            work(call, shared, seed);
        });
        ++seed;
    }
    {
        const std::lock_guard<std::mutex> lock(startMutex);
        go = true;
    }
    start.notify_all();
    bool duringGood = true;
    if (during) duringGood = during(shared);
    std::this_thread::sleep_for(duration);
    shared.stop = true;
    for (std::thread& thread : threads) thread.join();
    return duringGood && !shared.faulty;
}

// Each of `calls` a few times in turn, on this thread only.
bool runInTurn(const std::vector<Call>& calls, const Shared& before) {
    Shared shared(before);
    for (Call call : calls) work(call, shared, 0, 20);
    return !shared.faulty;
}

// How rounds ended.
struct Tally {
    int rounds = 0;
    int faulty = 0;   // a value never set, a map half applied, ...
    int crashed = 0;  // ended by a signal (or a sanitizer's report)
    int hung = 0;     // stopped by the watchdog

    bool clean() const { return faulty == 0 && crashed == 0 && hung == 0; }
};

std::ostream& operator<<(std::ostream& out, const Tally& tally) {
    return out << "of " << tally.rounds << " rounds: " << tally.faulty << " saw a fault, "
               << tally.crashed << " crashed, " << tally.hung << " hung";
}

constexpr int kFaultExit = 3;
// Far beyond what a round takes (a tenth of a second; some seconds under
// ThreadSanitizer on a busy machine), and short enough that a hang is
// reported at once.
constexpr unsigned kWatchdogSeconds = kThreadsAfterFork ? 10 : 30;
constexpr unsigned kForkedWatchdogSeconds = 5;

// Exit statuses of a round, as a round returns them and as a child of it
// reports: the round's own child, in the fork case, hung or crashed.
constexpr int kChildHungExit = 4;
constexpr int kChildCrashedExit = 5;

// Runs `round` in a child process under a watchdog alarm; it returns
// whether it saw everything right.
void runRound(const std::function<bool()>& round, Tally& tally) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork";
    if (child == 0) {
        ::alarm(kWatchdogSeconds);
        bool good = false;
        try {
            good = round();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "env_thread_test: %s\n", error.what());
        }
        ::_exit(good ? 0 : kFaultExit);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ++tally.rounds;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        ++tally.hung;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kChildHungExit)
        ++tally.hung;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kFaultExit)
        ++tally.faulty;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ++tally.crashed;
}

// Runs `round` up to `rounds` times, as runRound() does, and tells it which
// time it is. A round that hangs ends the series: a lock left taken would
// hang every round after it, and each would wait for the watchdog.
//
// libc++ makes its per-thread data on a process's first std::thread, as a
// static under its runtime's one lock for all static initialisation. A
// round that forks while the threads it just made are still starting would
// leave that lock held in the child, whose threads then never start: a
// hang of the test's, not of the library's. One thread made here first
// does it in this process, which every round inherits.
Tally runRounds(int rounds, const std::function<bool(int)>& round) {
    std::thread([] {}).join();
    Tally tally;
    for (int index = 0; index < rounds && tally.hung == 0; ++index) {
        runRound([&round, index] { return round(index); }, tally);
        if (tally.hung != 0) ADD_FAILURE() << "round " << index << " hung";
    }
    return tally;
}

// Ends a round as its own forked child ended, where that was not well: hung,
// saw a fault or crashed.
void passOnChildStatus(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ::_exit(kChildHungExit);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kFaultExit) ::_exit(kFaultExit);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(kChildCrashedExit);
}

std::string describe(const std::vector<Call>& calls) {
    std::string text;
    for (Call call : calls) text += (text.empty() ? "" : ", ") + std::string(callName(call));
    return text;
}

// Writers and readers of every kind at once, and smaller mixes that fail
// apart from each other: a change beside a reading of one variable, and the
// two changes of many variables beside the two whole views, which must see
// each of them done entirely or not at all.
TEST(EnvThreads, EveryFunctionBesideEveryOther) {
    struct Row {
        std::vector<Call> calls;
        int rounds;
    };
    const Row rows[] = {
        {kEveryCall, 20},
        {{Call::setenv, Call::unsetenv, Call::get, Call::get}, 20},
        {{Call::setenvMap, Call::clearenv, Call::snapshot, Call::printenv}, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.calls));
        const Tally tally = runRounds(row.rounds, [&row](int) {
            startEnvironment();
            return runAtOnce(row.calls, 50ms);
        });
        EXPECT_TRUE(tally.clean()) << tally;
    }
}

// Threads that each read once, and so hold a slot of the lock, then wait
// until this is destroyed.
class SlotHolders {
public:
    explicit SlotHolders(int count) {
        for (int holder = 0; holder < count; ++holder)
            threads_.emplace_back([this] {
                std::string value;
                tu::env(name('B', 0), value);
                std::unique_lock<std::mutex> lock(mutex_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return holding_ == count; });
    }
    ~SlotHolders() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    SlotHolders(const SlotHolders&) = delete;
    SlotHolders& operator=(const SlotHolders&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

// More threads reading than the lock has slots of their own (128): the
// others share one spare slot, which counts them. Here threads that read
// once hold every slot, so that every reader of the round counts in the
// spare. The changes must wait for those readers as for the others (or a
// snapshot shows a map half set), and get their turn.
TEST(EnvThreads, MoreReadersThanTheLockHasSlots) {
    constexpr int kSlotsOfTheLock = 128;
    std::vector<Call> calls = {Call::setenv, Call::unsetenv, Call::setenvMap, Call::clearenv};
    for (int reader = 0; reader < 12; ++reader) calls.push_back(reader % 2 ? Call::get : Call::snapshot);
    // Under ThreadSanitizer a round of so many threads takes seconds.
    const Tally tally = runRounds(kThreadsAfterFork ? 6 : 2, [&calls](int) {
        startEnvironment();
        const SlotHolders holders(kSlotsOfTheLock);
        return runAtOnce(calls, 50ms);
    });
    EXPECT_TRUE(tally.clean()) << tally;
}

// A fork while threads are inside every function: the child, which has only
// the forking thread, at once calls every function from threads of its own
// (under ThreadSanitizer from the one thread, each in turn). No lock held at
// the fork may stay held there. Some rounds fork while the threads make
// their very first calls into the library.
TEST(EnvThreads, AChildForkedMeanwhileCallsEveryFunctionAtOnce) {
    if (!kAllocatesAfterFork) GTEST_SKIP() << "AddressSanitizer's allocator may hang in a forked child";
    const Tally tally = runRounds(30, [](int round) {
        const auto delay = std::chrono::milliseconds(round % 3 == 0 ? 0 : round % 7);
        startEnvironment();
        int childStatus = -1;
        const bool parentGood = runAtOnce(kEveryCall, 10ms, [&childStatus, delay](Shared& shared) {
            std::this_thread::sleep_for(delay);
            const pid_t child = ::fork();
            if (child < 0) return false;
            if (child == 0) {
                ::alarm(kForkedWatchdogSeconds);
                const bool good = kThreadsAfterFork ? runAtOnce(kEveryCall, 20ms, {}, shared)
                                                    : runInTurn(kEveryCall, shared);
                ::_exit(good ? 0 : kFaultExit);
            }
            ::waitpid(child, &childStatus, 0);
            return true;
        });
        passOnChildStatus(childStatus);
        return parentGood;
    });
    EXPECT_TRUE(tally.clean()) << tally;
}

// The thread that forks keeps, in the child, the slot of the lock it took
// when it first read; the slots of the threads the child lacks are free
// there. Were its own slot freed too, a thread of the child could take it
// and, leaving, unmark it while the forking thread still reads: a change
// would then go ahead under that reader, which would see a map half set.
TEST(EnvThreads, AThreadThatForksKeepsItsPlaceAsAReaderInTheChild) {
    if (!kAllocatesAfterFork) GTEST_SKIP() << "AddressSanitizer's allocator may hang in a forked child";
    if (!kThreadsAfterFork) GTEST_SKIP() << "ThreadSanitizer cannot follow threads started after a fork";
    const Tally tally = runRounds(10, [](int) {
        // The map's variables far apart in a larger block: a snapshot takes
        // longer to pass them all, and a change under it shows.
        ::clearenv();
        for (int index = 0; index < kMapped; ++index) {
            ::setenv(name('M', index).c_str(), valueOf(name('M', index), 0).c_str(), 1);
            for (int ballast = index * 100; ballast < (index + 1) * 100; ++ballast)
                ::setenv(name('B', ballast).c_str(), valueOf(name('B', ballast), 0).c_str(), 1);
        }
        std::string value;
        tu::env(name('M', 0), value);  // this thread takes a slot
        const Shared before;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::alarm(kForkedWatchdogSeconds);
            const std::vector<Call> calls = {Call::get, Call::get, Call::get, Call::setenvMap};
            const bool good = runAtOnce(calls, 0ms, [](Shared& shared) {
                const auto end = std::chrono::steady_clock::now() + 200ms;
                while (std::chrono::steady_clock::now() < end && !shared.faulty) work(Call::snapshot, shared, 0, 1);
                return true;
            }, before);
            ::_exit(good ? 0 : kFaultExit);
        }
        int childStatus = -1;
        ::waitpid(child, &childStatus, 0);
        passOnChildStatus(childStatus);
        return true;
    });
    EXPECT_TRUE(tally.clean()) << tally;
}

// Code that calls the C library's getenv() directly takes no lock of this
// library: time zones, locales and name lookup do it in every program. Such
// a read beside every change made here must not crash, and a value it finds
// must be one that was set, with every glibc: from 2.41 on the C library's
// own changes keep a reader safe, before that this library's do. The writers
// add and remove variables, so that the array grows and is replaced again
// and again.
TEST(EnvThreads, ADirectGetenvBesideEveryChange) {
    const std::vector<Call> calls = {Call::setenv,  Call::unsetenv,     Call::setenvMap,
                                     Call::clearenv, Call::directGetenv, Call::directGetenv};
    const Tally tally = runRounds(40, [&calls](int) {
        startEnvironment();
        return runAtOnce(calls, 50ms);
    });
    EXPECT_TRUE(tally.clean()) << tally << " (glibc " << ::gnu_get_libc_version() << ")";
}

}  // namespace
