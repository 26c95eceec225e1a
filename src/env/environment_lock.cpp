// SPDX-License-Identifier: MIT
#include "environment_lock.hpp"

#include <pthread.h>
#include <sched.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstddef>

namespace tarn::utils::detail {

// Every object here is constant-initialised: nothing is created on first
// use, so the lock works before any static constructor calls in, and no
// fork can catch another thread half-way through creating it (the child
// would wait for ever on a lazily created object's initialisation guard).
ReaderSlot spareSlot;
std::atomic<unsigned> writerState{0};
__thread ReaderSlot* threadSlot __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr std::size_t kSlots = 128;
ReaderSlot slots[kSlots];
// The slots any thread ever took are [0, slotsUsed): a writer looks at
// those only.
std::atomic<std::size_t> slotsUsed{0};

void sleepWhile(std::atomic<unsigned>& word, unsigned value) noexcept {
#ifdef __linux__
    ::syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    if (word.load(std::memory_order_relaxed) == value) ::sched_yield();
#endif
}

void wakeAll(std::atomic<unsigned>& word) noexcept {
#ifdef __linux__
    ::syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

// A free slot, or null when all are taken.
ReaderSlot* freeSlot() noexcept {
    for (std::size_t i = 0; i < kSlots; ++i) {
        bool free = false;
        if (!slots[i].taken.load(std::memory_order_relaxed) &&
            slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
            // Raised before the slot is first marked: a writer that reads
            // the old bound took its flag before, and the reader sees that.
            std::size_t used = slotsUsed.load(std::memory_order_seq_cst);
            while (used <= i && !slotsUsed.compare_exchange_weak(used, i + 1, std::memory_order_seq_cst)) {
            }
            return &slots[i];
        }
    }
    return nullptr;
}

// Gives the thread's slot back when the thread ends. A destructor of the
// thread's that runs after this one and still reads counts in the spare.
struct SlotOwner {
    ~SlotOwner() {
        if (threadSlot != nullptr && threadSlot != &spareSlot)
            threadSlot->taken.store(false, std::memory_order_release);
        threadSlot = &spareSlot;
    }
};

void waitForNoReader(const ReaderSlot& slot) noexcept {
    while (slot.readers.load(std::memory_order_seq_cst) != 0) ::sched_yield();
}

// A fork() waits until no thread is inside the environment functions,
// holding the lock exclusively across it (the handlers below): the child
// then finds neither this lock nor the C library's environment lock (taken
// only under this one) held by a thread it does not have. The slots of the
// threads that the child lacks are free there.
void freeInChild() {
    const ReaderSlot* const mine = threadSlot;
    for (ReaderSlot& slot : slots)
        if (&slot != mine) slot.taken.store(false, std::memory_order_relaxed);
    writerState.store(0, std::memory_order_release);
}

// Registered while the library is loaded, before any of its functions can
// run; registering on first use would itself be a step a fork could cut in
// half. (Registration fails only without memory; a process then has no
// fork-safety here, nothing worse.)
[[maybe_unused]] const int forkHandlers = ::pthread_atfork(lockExclusive, unlockExclusive, freeInChild);

}  // namespace

// A thread that finds no free slot uses the spare and looks again on its
// next read.
ReaderSlot& takeThreadSlot() noexcept {
    ReaderSlot* const slot = freeSlot();
    if (slot == nullptr) return spareSlot;
    thread_local SlotOwner owner;  // made on the thread's first read only
    threadSlot = slot;
    return *slot;
}

// Called with `slot` marked and a writer seen: steps back and sleeps until
// the writer is gone (saying so first: 1 becomes 2), then marks again.
void waitAsReader(ReaderSlot& slot) noexcept {
    do {
        unmarkReader(slot);
        unsigned held = writerState.load(std::memory_order_relaxed);
        while (held != 0) {
            if (held == 2 || writerState.compare_exchange_weak(held, 2, std::memory_order_relaxed)) {
                sleepWhile(writerState, 2);
                held = writerState.load(std::memory_order_relaxed);
            }
        }
        markReader(slot);
    } while (writerState.load(std::memory_order_seq_cst) != 0);
}

void lockExclusive() noexcept {
    unsigned held = 0;
    if (!writerState.compare_exchange_strong(held, 1, std::memory_order_seq_cst)) {
        // Taken as 2, since others may be asleep beside this thread.
        if (held != 2) held = writerState.exchange(2, std::memory_order_seq_cst);
        while (held != 0) {
            sleepWhile(writerState, 2);
            held = writerState.exchange(2, std::memory_order_seq_cst);
        }
    }
    const std::size_t used = slotsUsed.load(std::memory_order_seq_cst);
    for (std::size_t i = 0; i < used; ++i) waitForNoReader(slots[i]);
    waitForNoReader(spareSlot);
}

void unlockExclusive() noexcept {
    if (writerState.exchange(0, std::memory_order_release) == 2) wakeAll(writerState);
}

}  // namespace tarn::utils::detail
