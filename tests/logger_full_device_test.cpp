// SPDX-License-Identifier: MIT
// A log file on a device that fills up and frees again: nothing is thrown,
// logging resumes once there is space, and the record after a failed write
// starts a line of its own, so that a record the full device cut short is
// one broken line and no whole record is glued to it. The device is a small
// tmpfs mounted in a mount namespace of the child's own (needs root; the
// case skips, saying so, where it cannot mount).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <tarn/utils/log/logger.hpp>

#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = tarn::utils::log;
namespace tt = tarn::utils::test;

constexpr int kThreads = 3;
constexpr int kEpisodes = 5;
constexpr long kAll = 1L << 40;     // ballast that fills the device
constexpr long kFreed = 24 * 1024;  // space each episode frees

// Writes `name` in `dir`, `size` bytes or until the device is full.
void writeBallast(const std::string& name, long size) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "ballast");
    const std::string block(4096, 'b');
    for (long left = size; left > 0;) {
        const ssize_t wrote = ::write(fd, block.data(), std::min<long>(left, static_cast<long>(block.size())));
        if (wrote <= 0) break;
        left -= wrote;
    }
    // A device nearly full takes the last bytes one at a time.
    while (size == kAll && ::write(fd, "b", 1) > 0) {
    }
    ::close(fd);
}

std::string fullDeviceScenario(const std::string& mountPoint) {
    if (::unshare(CLONE_NEWNS) != 0)
        throw tt::SkipChild{std::string("cannot unshare the mount namespace: ") + std::strerror(errno) +
                            " (needs root)"};
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tarn-full", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
        throw tt::SkipChild{std::string("cannot mount a 256 KiB tmpfs: ") + std::strerror(errno)};

    for (int episode = 0; episode < kEpisodes; ++episode)
        writeBallast(mountPoint + "/ballast." + std::to_string(episode), kFreed);
    writeBallast(mountPoint + "/ballast", kAll);

    const std::string path = mountPoint + "/app.log";
    lg::Logger logger("full");
    logger.SetConsoleSinkLevel(spdlog::level::off);
    logger.SetLogDestination(path);
    std::atomic<long> errors{0};
    logger.RawLogger().set_error_handler([&](const std::string&) { ++errors; });

    std::atomic<bool> stop{false};
    std::atomic<long> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string padding(60, 'p');
            for (long n = 0; !stop.load(); ++n) {
                logger.RawLogger().info("thread {} record {} {}\n", t, n, padding);
                ++logged;
            }
        });
    }
    const auto sizeOf = [&] {
        std::error_code ignored;
        return static_cast<long>(std::filesystem::file_size(path, ignored));
    };
    const auto waitFor = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    // The device is full from the start but for a few records; each
    // episode frees some space, which the threads fill, and then fails
    // their writes again.
    std::string wrong;
    int episodes = 0;
    for (; episodes < kEpisodes; ++episodes) {
        const long errorsBefore = errors.load();
        if (!waitFor([&] { return errors.load() > errorsBefore + 10; })) {
            wrong += "no write failed on the full device; ";
            break;
        }
        ::unlink((mountPoint + "/ballast." + std::to_string(episodes)).c_str());
        const long size = sizeOf();
        if (!waitFor([&] { return sizeOf() > size + kFreed / 2; })) {
            wrong += "logging did not resume once there was space; ";
            break;
        }
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    logger.RawLogger().flush();

    // Every line is a whole record or the start of one that the device cut
    // short; none holds the start of a second record, and no line break was
    // added after a whole one (an empty line).
    const std::regex whole(R"(\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\) \[info\] \[:\] thread \d record \d+ p{60})");
    std::istringstream text(tt::readFile(path));
    long wholeLines = 0;
    long broken = 0;
    for (std::string line; std::getline(text, line);) {
        if (std::regex_match(line, whole)) {
            ++wholeLines;
            continue;
        }
        ++broken;
        if (line.empty() || line.find("(20", 1) != std::string::npos) wrong += "a line \"" + line + "\"; ";
    }
    if (broken > episodes + 1)
        wrong += std::to_string(broken) + " broken lines in " + std::to_string(episodes) + " episodes; ";
    std::printf("full device: %d episodes, %ld records logged, %ld whole in the file, %ld broken lines, %ld errors "
                "reported to the error handler\n",
                episodes, logged.load(), wholeLines, broken, errors.load());
    std::fflush(stdout);
    return wrong;
}

TEST(LoggerFullDevice, ResumesWithEveryCutRecordOnALineOfItsOwn) {
    tt::TempDir dir;
    std::filesystem::create_directory(dir.file("mnt"));
    const tt::ChildOutcome outcome = tt::inChild([&] { return fullDeviceScenario(dir.file("mnt")); });
    if (outcome.skipped) GTEST_SKIP() << outcome.text;
    EXPECT_FALSE(outcome.failed) << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

}  // namespace
