// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>

#include "fan_out_sink.hpp"

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {

// All that the fork handlers touch of one Logger: its configuration mutex
// and its fan-out, whose mutex holds records back. After fork() the parent
// and the child each unlock both of every Logger, and each page written to
// then is copied, at a page fault and a TLB flush on every core that runs
// the process; in the child even a page only read may cost a trap on a
// virtual machine. Packed side by side, two cache lines each, a thousand
// Loggers take 32 pages, where the Loggers' own records would be a
// thousand.
struct alignas(64) ForkHeld {
    std::mutex configuration;
    FanOutSink fanOut;
};

// What fork() holds of every live Logger. Before fork() every Logger's
// members and records wait (configuration, then the fan-out, as everywhere
// else), and what the fan-outs' sinks buffer is written out; afterwards
// both go on, in the parent and in the child. So a child forked at any
// moment inherits no lock held by a thread it does not have, and no copy
// of bytes the parent writes as well. At exit(), the registry also writes
// out the trace records the live Loggers' files hold back, as the C library
// writes out its streams.
namespace forkRegistry {

// A ForkHeld in a slot of its own, given back when the last owner (the
// Logger, the backend, a client's handle) lets go. Slots are carved from
// chunks that are never freed: the memory stays at what the most Loggers
// alive at once took. Throws what allocation throws.
std::shared_ptr<ForkHeld> makeHeld();

// Puts `held` under the fork handlers' watch, or takes it off. Throws
// std::system_error when the handlers could not be registered, and what
// allocation throws.
void add(ForkHeld* held);
void remove(ForkHeld* held) noexcept;

}  // namespace forkRegistry
}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
