// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace tarn::utils::test {

// A sink of the test's own to put beside the fan-out, on a Logger's
// backend: it takes what its threshold admits and counts it, and counts
// every flush the backend passes on, which are the flushes the fan-out and
// so the console and the file get.
class CountingSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg&) override { ++records; }
    void flush() override { ++flushes; }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    std::atomic<int> records{0};
    std::atomic<int> flushes{0};
};

}  // namespace tarn::utils::test
