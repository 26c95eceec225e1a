// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

namespace tarn::utils::test {

// The exit status with which a child says that its case cannot run here;
// what it wrote is then the reason.
constexpr int kChildSkipped = 77;

// Thrown by a scenario that cannot run here.
struct SkipChild {
    std::string reason;
};

struct ChildOutcome {
    bool skipped = false;  // `text` says why
    bool failed = false;   // the child died or threw: `text` says what it can
    std::string text;      // what the scenario returned
};

// Runs `scenario` in a forked child, for a case that changes what belongs to
// the whole process (the working directory, a user, a mount) or starts
// threads, and hands back the text it returns (for a plain check: what went
// wrong, empty when nothing did). It throws SkipChild where it cannot run.
// With a `limit`, a child still running after it is killed and the outcome
// is a failure: a case whose fault is a hang fails rather than stops the
// suite.
inline ChildOutcome inChild(const std::function<std::string()>& scenario,
                            std::chrono::seconds limit = std::chrono::seconds::zero()) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        ::close(ends[0]);
        int status = 0;
        std::string report;
        try {
            report = scenario();
        } catch (const SkipChild& skip) {
            report = skip.reason;
            status = kChildSkipped;
        } catch (const std::exception& error) {
            report = std::string("the child threw: ") + error.what();
            status = 1;
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t wrote = ::write(ends[1], report.data() + done, report.size() - done);
            if (wrote <= 0) ::_exit(1);
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(status);
    }
    ::close(ends[1]);
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        if (limit != std::chrono::seconds::zero()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{ends[0], POLLIN, 0};
            const int polled = left.count() <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled == 0) {
                // Not waiting for the end of the pipe: a process the child
                // started may hold it open.
                ::kill(child, SIGKILL);
                killed = true;
                break;
            }
        }
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        outcome.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (killed) {
        outcome.failed = true;
        outcome.text += " (still running after " + std::to_string(limit.count()) + " s, killed)";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSkipped) {
        outcome.skipped = true;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.failed = true;
        outcome.text += " (status " + std::to_string(status) + ")";
    }
    return outcome;
}

}  // namespace tarn::utils::test
