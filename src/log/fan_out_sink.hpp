// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// The distributing sink behind every Logger, with two additions: exchanging
// one attached sink for another in a single step, and holding every record
// back across fork(). A record is delivered to the whole list under the
// same mutex, so it meets either the old sink or the new one, never neither
// and never both, which separate remove_sink() and add_sink() calls cannot
// promise.
class FanOutSink final : public spdlog::sinks::dist_sink<std::mutex> {
public:
    // Under the mutex, with no record in flight: runs `prepare()`, then puts
    // `replacement` where `old` was attached and drops every other entry of
    // `old`; appends it when `old` is empty or not attached. When
    // `prepare()` throws, or locking or appending does, the list stays as
    // it was and the exception propagates.
    template <typename Prepare>
    void replace_sink(const std::shared_ptr<spdlog::sinks::sink>& old,
                      std::shared_ptr<spdlog::sinks::sink> replacement, Prepare&& prepare) {
        std::lock_guard<std::mutex> lock(mutex_);
        prepare();
        const auto found = old ? std::find(sinks_.begin(), sinks_.end(), old) : sinks_.end();
        if (found == sinks_.end()) {
            sinks_.push_back(std::move(replacement));
            return;
        }
        *found = std::move(replacement);
        sinks_.erase(std::remove(std::next(found), sinks_.end(), old), sinks_.end());
    }

    // Hands `msg` to every attached sink that admits it and, when `flush`,
    // flushes the sinks that took it: the record and its flush under one
    // hold of the mutex, and no flush of a sink the record did not reach.
    // An exception of a sink propagates, as dist_sink's own log() lets it.
    void deliver(const spdlog::details::log_msg& msg, bool flush) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Which sinks took it, for the flush; a list longer than the mask
        // (a client's doing) has the rest flushed whether or not they did.
        std::uint64_t took = 0;
        const std::size_t count = sinks_.size();
        for (std::size_t at = 0; at < count; ++at) {
            if (!sinks_[at]->should_log(msg.level)) continue;
            sinks_[at]->log(msg);
            if (at < 64) took |= std::uint64_t{1} << at;
        }
        if (!flush) return;
        for (std::size_t at = 0; at < count; ++at)
            if (at >= 64 || (took >> at & 1) != 0) sinks_[at]->flush();
    }

    // Before fork(): waits for the record in flight, keeps every other one
    // out until releaseAfterFork(), and writes out what the sinks buffer, so
    // that the child inherits neither a lock held by a thread it does not
    // have nor a copy of bytes the parent writes as well. Flush errors are
    // dropped: fork() has no way to report them, and the parent's next flush
    // meets the same error.
    void holdForFork() {
        mutex_.lock();
        flushEachDroppingErrors();
    }

    // Writes out what the sinks buffer, unless a record or another call
    // holds the mutex now; errors are dropped. For exit(), which must not
    // wait.
    void flushUnlessHeld() noexcept {
        if (!mutex_.try_lock()) return;
        flushEachDroppingErrors();
        mutex_.unlock();
    }

    // After fork(), in the parent and in the child alike.
    void releaseAfterFork() { mutex_.unlock(); }

private:
    // Under the mutex.
    void flushEachDroppingErrors() noexcept {
        for (auto& attached : sinks_) {
            try {
                attached->flush();
            } catch (...) {
            }
        }
    }
};

}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
