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
    const std::ios::iostate exceptions = err.exceptions();
    const std::ios::iostate state = err.rdstate();
    err.exceptions(std::ios::goodbit);  // cannot throw: the mask is now empty
    try {
        err.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    } catch (const std::exception&) {
        // Flushing the tied std::cout may throw with std::cout's own mask.
    }
    err.clear(state);
    try {
        err.exceptions(exceptions);
    } catch (const std::ios::failure&) {
        // Only when the caller left an error bit its mask names: the state
        // and the mask are both restored before this is thrown.
    }
}

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
