// SPDX-License-Identifier: MIT
#pragma once

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// Writes "Error creating log file: <reason>" to std::cerr's buffer as one
// write, where a client that redirected the buffer finds it, after
// flushing std::cout as std::cerr does. Control characters of the reason
// (spdlog's message names the file, and a name may hold any byte but NUL)
// become C escapes, so that it stays one line. The stream is the
// application's: its state and exception mask are neither read back nor
// changed, so a failed write (a full device) does not silence the
// application's later output, nothing is thrown but a failed allocation
// of the line, and calls from several threads at once do not race on
// them. A stream the application muted (not good()) stays silent.
void reportOpenFailure(const char* reason);

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
