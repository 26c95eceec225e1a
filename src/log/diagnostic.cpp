// SPDX-License-Identifier: MIT
#include "diagnostic.hpp"

#include <exception>
#include <iostream>
#include <ostream>
#include <string>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {
namespace {

// The reason as one readable line; bytes other than control characters,
// UTF-8 included, stay as they are.
std::string oneLine(const char* reason) {
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (const char* at = reason; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        switch (byte) {
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        case '\\': line += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                line += "\\x";
                line += hex[byte >> 4];
                line += hex[byte & 0xf];
            } else {
                line += *at;
            }
        }
    }
    return line;
}

}  // namespace

void reportOpenFailure(const char* reason) {
    const std::string line = "Error creating log file: " + oneLine(reason) + '\n';
    std::ostream& err = std::cerr;
    // The line goes to the stream's buffer as std::cerr << would put it
    // there, but leaves the stream's state and mask alone, so that two
    // Loggers failing at once in two threads race on neither.
    std::streambuf* const buffer = err.rdbuf();
    if (!err.good() || buffer == nullptr) return;
    try {
        if (std::ostream* const tied = err.tie()) tied->flush();
        buffer->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        buffer->pubsync();
    } catch (const std::exception&) {
        // Flushing the tied std::cout may throw with std::cout's own mask,
        // and a buffer of the application's what it likes.
    }
}

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
