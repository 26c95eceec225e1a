// SPDX-License-Identifier: MIT
#include "record_gate.hpp"

#include <exception>
#include <string>
#include <utility>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// fanOut_ takes the raw pointer so that sink_it_ can tell the fan-out apart among sinks_; the
// shared_ptr in sinks_ keeps it alive.
GatedBackend::GatedBackend(std::string name, const std::shared_ptr<FanOutSink>& fanOut)
    : spdlog::logger(std::move(name), fanOut), fanOut_(fanOut.get()) {}

std::shared_ptr<spdlog::logger> GatedBackend::clone(std::string name) {
    // The copy shares the same sink pointers and copies fanOut_, so the clone still recognises the
    // same fan-out among its sinks.
    auto cloned = std::make_shared<GatedBackend>(*this);
    cloned->name_ = std::move(name);
    return cloned;
}

// As spdlog's logger reports what a sink throws: to the error handler, with
// the record's source when it has one.
template <typename Action>
void GatedBackend::guarded(const spdlog::source_loc& source, Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        if (source.filename != nullptr)
            err_handler_(std::string(error.what()) + " [" + source.filename + "(" + std::to_string(source.line) +
                         ")]");
        else
            err_handler_(error.what());
    } catch (...) {
        err_handler_("Rethrowing unknown exception in logger");
        // After reporting, an exception of unknown type is rethrown to the caller.
        throw;
    }
}

void GatedBackend::sink_it_(const spdlog::details::log_msg& msg) {
    // This first pass only reads levels and takes no lock, so a record no sink admits returns
    // before any mutex or flush.
    bool admitted = false;
    for (const spdlog::sink_ptr& sink : sinks_) {
        if (sink->should_log(msg.level)) {
            admitted = true;
            break;
        }
    }
    if (!admitted) return;

    // The flush decision is made once, so the fan-out receives it together with the record.
    const bool flush = should_flush_(msg);
    for (const spdlog::sink_ptr& sink : sinks_) {
        if (!sink->should_log(msg.level)) continue;
        guarded(msg.source, [&] {
            if (sink.get() == fanOut_)
                fanOut_->deliver(msg, flush);
            else
                sink->log(msg);
        });
    }
    if (!flush) return;
    // The fan-out is skipped because deliver() has already flushed the sinks that took the record.
    for (const spdlog::sink_ptr& sink : sinks_) {
        if (sink.get() == fanOut_) continue;
        guarded(spdlog::source_loc(), [&] { sink->flush(); });
    }
}

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
