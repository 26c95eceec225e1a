// SPDX-License-Identifier: MIT
#include "fork_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

namespace tarn::utils::log {
inline namespace v4 {
namespace detail {
namespace {

// The live Loggers and the slots they live in. Constant-initialised, so it
// never exists half made: a child forked while another thread builds the
// first Logger does not wait for ever on the guard a function-local static
// would have, and a Logger that another static object builds before this
// file's are made (a static archive orders nothing) finds it all the same.
// Never destroyed, so a fork during static destruction still finds it. The
// mutex guards both and is held across fork(), so the child never inherits
// either half-changed.
class Registry {
public:
    constexpr Registry() noexcept = default;

    void prepareFork() {
        mutex_.lock();
        if (live_ == nullptr) return;
        for (ForkHeld* held : *live_) {
            held->configuration.lock();
            held->fanOut.holdForFork();
        }
    }
    void releaseAfterFork() {
        if (live_ != nullptr) {
            for (auto at = live_->rbegin(); at != live_->rend(); ++at) {
                (*at)->fanOut.releaseAfterFork();
                (*at)->configuration.unlock();
            }
        }
        mutex_.unlock();
    }

    // At exit(), the trace records every live Logger's file holds back are
    // written out, as the C library writes out its streams. Only what no
    // other thread holds at that moment: exit() may come from any thread,
    // also one that is logging, and must not wait for ever.
    void writeOutAtExit() noexcept {
        if (!mutex_.try_lock()) return;
        if (live_ != nullptr)
            for (ForkHeld* held : *live_) held->fanOut.flushUnlessHeld();
        mutex_.unlock();
    }

    // `live_` is kept in the order of the slots' addresses, which is the
    // order prepareFork() locks them in. Were it the order the Loggers came
    // in, a Logger in the slot of one that is gone could be locked after
    // one it was locked before at an earlier fork: no deadlock, since forks
    // take turns under `mutex_`, but one that ThreadSanitizer, which knows
    // a lock by its address, reports in a program tested under it.
    void add(ForkHeld* held) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Made by the first Logger: a std::vector cannot be made at
        // compile time. Never destroyed either.
        if (live_ == nullptr) live_ = new std::vector<ForkHeld*>;
        live_->insert(std::upper_bound(live_->begin(), live_->end(), held, std::less<>()), held);
    }
    void remove(ForkHeld* held) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = std::lower_bound(live_->begin(), live_->end(), held, std::less<>());
        if (at != live_->end() && *at == held) live_->erase(at);
    }

    void* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Slot* const slot = freeSlots_) {
            freeSlots_ = slot->nextFree;
            return slot;
        }
        // Carved one by one, so that a page is touched only once a Logger
        // uses it.
        if (unused_ == chunkEnd_) {
            unused_ = static_cast<Slot*>(::operator new(kChunkSlots * sizeof(Slot), std::align_val_t{alignof(Slot)}));
            chunkEnd_ = unused_ + kChunkSlots;
        }
        return unused_++;
    }
    void give(void* slot) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* const freed = static_cast<Slot*>(slot);
        freed->nextFree = freeSlots_;
        freeSlots_ = freed;
    }

private:
    static constexpr std::size_t kChunkSlots = 512;  // 64 KiB

    union Slot {
        Slot* nextFree;
        alignas(ForkHeld) unsigned char bytes[sizeof(ForkHeld)];
    };

    std::mutex mutex_;
    std::vector<ForkHeld*>* live_ = nullptr;
    Slot* freeSlots_ = nullptr;
    Slot* unused_ = nullptr;
    Slot* chunkEnd_ = nullptr;
};

// A union's member is destroyed only when its destructor says so, and
// this one never does.
union NeverDestroyed {
    Registry registry;
    constexpr NeverDestroyed() noexcept : registry() {}
    ~NeverDestroyed() {}
} theRegistry;

void prepareFork() {
    theRegistry.registry.prepareFork();
}
void releaseAfterFork() {
    theRegistry.registry.releaseAfterFork();
}

void writeOutAtExit() {
    theRegistry.registry.writeOutAtExit();
}

// Registered while the library is loaded, where no thread of the program
// can fork in the middle. Registered once by the first Logger, a child
// forked meanwhile would run the registration again (the C library
// restarts a once-routine that a fork interrupted), hold the handlers
// twice, and hang in its own next fork. What pthread_atfork() returned is
// reported when a Logger is built, which cannot be done without the
// handlers, rather than while the library loads. The exit handler is
// registered for this library, so it runs when the library is unloaded
// too; should registering it fail, exit() leaves the last trace records
// unwritten, and nothing else changes.
const int handlersError = ::pthread_atfork(prepareFork, releaseAfterFork, releaseAfterFork);
[[maybe_unused]] const int exitHandlerError = std::atexit(writeOutAtExit);

}  // namespace

namespace forkRegistry {

std::shared_ptr<ForkHeld> makeHeld() {
    Registry& registry = theRegistry.registry;
    void* const slot = registry.take();
    ForkHeld* held = nullptr;
    try {
        held = new (slot) ForkHeld;
    } catch (...) {
        registry.give(slot);
        throw;
    }
    // Should the shared_ptr's own allocation fail, it calls the deleter.
    return std::shared_ptr<ForkHeld>(held, [](ForkHeld* done) noexcept {
        done->~ForkHeld();
        theRegistry.registry.give(done);
    });
}

void add(ForkHeld* held) {
    if (handlersError != 0) throw std::system_error(handlersError, std::generic_category(), "pthread_atfork");
    theRegistry.registry.add(held);
}

void remove(ForkHeld* held) noexcept {
    theRegistry.registry.remove(held);
}

}  // namespace forkRegistry
}  // namespace detail
}  // namespace v4
}  // namespace tarn::utils::log
