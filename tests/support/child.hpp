// SPDX-License-Identifier: MIT
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
inline ChildOutcome inChild(const std::function<std::string()>& scenario) {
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
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        outcome.text.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSkipped) {
        outcome.skipped = true;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.failed = true;
        outcome.text += " (status " + std::to_string(status) + ")";
    }
    return outcome;
}

}  // namespace tarn::utils::test
