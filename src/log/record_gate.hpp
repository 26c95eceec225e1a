// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "fan_out_sink.hpp"

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// The backend logger: spdlog's logger, but for what happens to a record
// once it has been made.
//
// A record that none of the backend's sinks admits ends here, before any
// lock: spdlog's logger would flush every sink after each record of the
// flush level and up whether a sink took it or not, which for the fan-out
// means its mutex, then the console's mutex and both streams, with nothing
// to write.
//
// A record some sink admits reaches the fan-out together with its flush,
// so that it takes the fan-out's mutex once, and only the sinks that took
// it are flushed: the console is not asked to flush its two streams after
// a record only the file took. The backend's other sinks (a client may add
// its own beside the fan-out) are flushed as spdlog flushes them, every
// one. flush() flushes every sink as always, and so does dumping a
// backtrace, which passes each record it kept through here again.
class GatedBackend final : public spdlog::logger {
public:
    GatedBackend(std::string name, const std::shared_ptr<FanOutSink>& fanOut);

    // A clone shares the sinks and gates records just as well.
    std::shared_ptr<spdlog::logger> clone(std::string name) override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;

private:
    template <typename Action>
    void guarded(const spdlog::source_loc& source, Action&& action);

    // Which of the sinks is the fan-out; held by sinks_.
    FanOutSink* fanOut_;
};

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
