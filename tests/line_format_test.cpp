// SPDX-License-Identifier: MIT
// The log file's own formatter makes exactly the line spdlog's pattern
// formatter makes of the fixed pattern, whatever the record holds and in
// whatever order the records' times come.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "line_format.hpp"
#include "support/env_guard.hpp"

namespace {

using tarn::utils::log::detail::FileLineFormatter;
using tarn::utils::log::detail::kLinePattern;
using Clock = spdlog::log_clock;

// Formats one record into a fresh buffer and copies it out, so both formatters are compared as
// plain byte strings.
std::string formatted(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter.format(msg, line);
    return std::string(line.data(), line.size());
}

TEST(FileLineFormatter, MakesTheLineOfThePatternByteForByte) {
    // Edge cases of the source location: the default empty one, a full path, a bare file name, a
    // name ending in a slash, a null function name and line zero.
    const spdlog::source_loc sources[] = {
        {},
        {"/src/app/server.cpp", 42, "serve"},
        {"server.cpp", 7, "serve"},
        {"dir/", 1, "f"},
        {"/deep/path/with.dots.hpp", 123456, nullptr},
        {"/nameless/line/zero.cpp", 0, "f"},
    };
    // The explicit length 11 keeps the NUL and what follows it in the payload; the braces and
    // percent sign must pass through as literal text.
    const std::string payloads[] = {"", "served\n", "braces {} and 100%\n", std::string(300, 'p'),
                                    std::string("nul\0inside\n", 11), "ünïcödé\n"};
    const auto now = Clock::now();
    // The order matters because each formatter is reused for the whole sequence, so any state it
    // carries between records sees time moving forward, standing still and going back.
    const Clock::time_point times[] = {
        now,
        now + std::chrono::milliseconds(1),
        now + std::chrono::seconds(1),
        now - std::chrono::seconds(1),  // backwards: a thread that read the clock earlier
        Clock::time_point(std::chrono::seconds(0)),
        Clock::time_point(std::chrono::milliseconds(999)),
        Clock::time_point(std::chrono::seconds(951782400) + std::chrono::milliseconds(5)),  // 29 Feb 2000
        now + std::chrono::hours(24 * 365),
    };
    // A zero offset, a half-hour offset with daylight-saving rules, and an offset with odd
    // minutes.
    for (const char* zone : {"UTC0", "NST3:30NDT,M3.2.0,M11.1.0", "<+1345>-13:45"}) {
        SCOPED_TRACE(zone);
        tarn::utils::test::EnvGuard guard;
        ::setenv("TZ", zone, 1);
        ::tzset();
        // One of each for the whole sequence, as a sink keeps its own.
        spdlog::pattern_formatter pattern(kLinePattern, spdlog::pattern_time_type::local, std::string());
        FileLineFormatter ours;
        int compared = 0;
        for (const auto time : times) {
            // Includes off, since both bounds are inclusive: 8 times × 7 levels × 6 sources × 6
            // payloads gives 2016 records per zone.
            for (int level = spdlog::level::trace; level <= spdlog::level::off; ++level) {
                for (const auto& source : sources) {
                    for (const auto& payload : payloads) {
                        spdlog::details::log_msg msg(time, source, "name",
                                                     static_cast<spdlog::level::level_enum>(level), payload);
                        // The message carries its own time, so both formatters see the same
                        // timestamp.
                        const std::string expected = formatted(pattern, msg);
                        // ASSERT stops at the first differing line rather than reporting
                        // thousands.
                        ASSERT_EQ(formatted(ours, msg), expected);
                        ++compared;
                    }
                }
            }
        }
        // Fails if the arrays above were ever emptied and nothing was compared.
        EXPECT_GT(compared, 0);
    }
    ::tzset();
}

TEST(FileLineFormatter, ACloneFormatsAlike) {
    FileLineFormatter ours;
    const spdlog::details::log_msg msg(spdlog::source_loc{"a/b.cpp", 3, "f"}, "name", spdlog::level::warn, "w\n");
    // The clone and the original format the same message, so their lines must be identical.
    auto clone = ours.clone();
    EXPECT_EQ(formatted(*clone, msg), formatted(ours, msg));
}

}  // namespace
