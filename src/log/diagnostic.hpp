// SPDX-License-Identifier: MIT
#pragma once

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// Writes "Error creating log file: <reason>" to std::cerr as one write,
// where a client that redirected the stream's buffer finds it. Control
// characters of the reason (spdlog's message names the file, and a name
// may hold any byte but NUL) become C escapes, so that it stays one line.
// The stream is the application's: whatever its state and exception mask,
// the write never throws, and both are exactly as they were afterwards, so
// a failed write (a full device) does not silence the application's later
// output. A stream the application muted (not good()) stays silent. Only
// a failed allocation of the line is thrown.
void reportOpenFailure(const char* reason);

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
