// SPDX-License-Identifier: MIT
#include "line_format.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {
namespace {

// As spdlog pads a number: to `width` digits with leading zeros while it
// has fewer, otherwise as it is.
char* appendPadded(char* at, char* end, unsigned long value, int width) {
    // Twenty-four digits hold any unsigned long of up to 64 bits (at most 20 digits), so to_chars
    // has room here.
    char digits[24];
    const auto made = std::to_chars(digits, digits + sizeof digits, value);
    // One '0' for each missing digit, so 7 at width 2 gives "07"; writing stops at `end`.
    for (auto length = made.ptr - digits; length < width && at < end; ++length) *at++ = '0';
    // Digits that do not fit before `end` are cut off rather than written past it.
    const auto length = std::min<std::ptrdiff_t>(made.ptr - digits, end - at);
    std::memcpy(at, digits, static_cast<std::size_t>(length));
    return at + length;
}

char* appendSigned(char* at, char* end, long value) {
    // Used for the year and the source line, which are printed unpadded and may carry a minus
    // sign.
    return std::to_chars(at, end, value).ptr;
}

void append(spdlog::memory_buf_t& dest, const char* text, std::size_t length) {
    dest.append(text, text + length);
}

}  // namespace

void FileLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const auto sinceEpoch = msg.time.time_since_epoch();
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // The stamp up to the seconds is rebuilt only when the record's whole second differs from the
    // cached one; second_ starts at -1, so the first record after the epoch builds it.
    if (second != second_) {
        const std::time_t time = spdlog::log_clock::to_time_t(msg.time);
        std::tm local{};
        ::localtime_r(&time, &local);
        char* const begin = stamp_;
        char* const end = stamp_ + sizeof stamp_;
        char* at = begin;
        *at++ = '(';
        // tm_year counts years from 1900 and tm_mon months from 0, hence the offsets.
        at = appendSigned(at, end, local.tm_year + 1900L);
        *at++ = '-';
        at = appendPadded(at, end, static_cast<unsigned long>(local.tm_mon + 1), 2);
        *at++ = '-';
        at = appendPadded(at, end, static_cast<unsigned long>(local.tm_mday), 2);
        *at++ = ' ';
        at = appendPadded(at, end, static_cast<unsigned long>(local.tm_hour), 2);
        *at++ = ':';
        at = appendPadded(at, end, static_cast<unsigned long>(local.tm_min), 2);
        *at++ = ':';
        at = appendPadded(at, end, static_cast<unsigned long>(local.tm_sec), 2);
        *at++ = '.';
        // With a four-digit year the stamp takes 21 bytes, well inside stamp_.
        stampLength_ = static_cast<std::size_t>(at - begin);
        second_ = second;
    }

    // Holds only the short fixed pieces; the level, file name and payload go straight to `dest`.
    char line[128];
    char* at = line;
    char* const end = line + sizeof line;
    std::memcpy(at, stamp_, stampLength_);
    at += stampLength_;
    // spdlog takes the milliseconds as an unsigned 32-bit number.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(second);
    at = appendPadded(at, end, static_cast<std::uint32_t>(millis.count()), 3);
    std::memcpy(at, ") [", 3);
    at += 3;
    append(dest, line, static_cast<std::size_t>(at - line));

    const spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
    append(dest, level.data(), level.size());

    at = line;
    std::memcpy(at, "] [", 3);
    at += 3;
    // Without a source location %s and %# print nothing, which leaves "[:]".
    if (!msg.source.empty()) {
        const char* const file = msg.source.filename;
        const char* const slash = std::strrchr(file, '/');
        // Only what follows the last '/': "src/log/a.cpp" gives "a.cpp".
        const char* const base = slash != nullptr ? slash + 1 : file;
        append(dest, line, static_cast<std::size_t>(at - line));
        append(dest, base, std::strlen(base));
        at = line;
        *at++ = ':';
        at = appendSigned(at, end, msg.source.line);
    } else {
        *at++ = ':';
    }
    std::memcpy(at, "] ", 2);
    at += 2;
    append(dest, line, static_cast<std::size_t>(at - line));
    append(dest, msg.payload.data(), msg.payload.size());
}

// The copy has no cached second and builds its own stamp on first use.
std::unique_ptr<spdlog::formatter> FileLineFormatter::clone() const {
    return std::make_unique<FileLineFormatter>();
}

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
