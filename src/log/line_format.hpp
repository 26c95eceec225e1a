// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// The one line format of every record, as spdlog's pattern. %^...%$ spans
// the whole line, so a colour console paints all of it; a file ignores the
// range. No line break is appended: callers that want one record per line
// end the message with "\n".
constexpr const char* kLinePattern = "%^(%Y-%m-%d %T.%e) [%l] [%s:%#] %v%$";

// The same line, byte for byte, as spdlog's pattern_formatter makes it of
// kLinePattern in local time, made for the log file at a third of the
// cost: spdlog's formatter makes a line of parts, each a virtual call that
// formats its own piece; here the timestamp up to the seconds is made once
// a second and copied, and the rest is appended in one pass. The file has
// no colours, so the colour range is not marked.
class FileLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    // "(YYYY-MM-DD HH:MM:SS." of the second last formatted.
    std::chrono::seconds second_{-1};
    char stamp_[64] = {};
    std::size_t stampLength_ = 0;
};

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
