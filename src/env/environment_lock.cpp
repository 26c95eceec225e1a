// SPDX-License-Identifier: MIT
#include "environment_lock.hpp"

#include <pthread.h>
#include <sched.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <cstddef>

namespace tarn::utils::detail {
namespace {

// Reading one variable costs a few tens of nanoseconds, and a general
// read-write lock would double that: each reader would write the lock's one
// counter twice, with two locked instructions. Here every thread that reads
// has a slot of its own instead. A reader marks its slot (one locked
// instruction, which also orders the mark before what follows) and then
// looks whether a writer holds the lock; leaving is a plain store. A writer
// takes its flag, then waits until no slot is marked. Whichever of the two
// comes second sees the other's mark and backs off: the reader until the
// writer is gone, the writer until the reader is.
//
// Every object here is constant-initialised: nothing is created on first
// use, so the lock works before any static constructor calls in, and no
// fork can catch another thread half-way through creating it (the child
// would wait for ever on a lazily created object's initialisation guard).

struct alignas(64) ReaderSlot {
    std::atomic<unsigned> readers{0};  // 0 or 1 in an own slot; a count in the spare
    std::atomic<bool> taken{false};
};

// Threads beyond these share the spare slot, which counts its readers.
constexpr std::size_t kSlots = 128;
ReaderSlot slots[kSlots];
ReaderSlot spare;
// The slots any thread ever took are [0, slotsUsed): a writer looks at
// those only.
std::atomic<std::size_t> slotsUsed{0};

// 0: free; 1: held by a writer; 2: held, and somebody may sleep on it.
std::atomic<unsigned> writer{0};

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

// A thread's slot, given back when the thread ends. A thread that finds no
// free slot uses the spare and looks again on its next call.
ReaderSlot* takeSlot() noexcept {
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

// The slot of this thread, null until it reads for the first time. Plain
// data, so reaching it costs no initialisation check.
thread_local ReaderSlot* threadSlot = nullptr;

// Gives the slot back when the thread ends. A destructor of the thread's
// that runs after this one and still reads counts in the spare slot.
struct SlotOwner {
    ~SlotOwner() {
        if (threadSlot != nullptr && threadSlot != &spare)
            threadSlot->taken.store(false, std::memory_order_release);
        threadSlot = &spare;
    }
};

ReaderSlot& slotOfThisThread() noexcept {
    if (ReaderSlot* const slot = threadSlot) return *slot;
    ReaderSlot* const slot = takeSlot();
    if (slot == nullptr) return spare;
    thread_local SlotOwner owner;  // made on the thread's first read only
    threadSlot = slot;
    return *slot;
}

void mark(ReaderSlot& slot) noexcept {
    if (&slot == &spare)
        slot.readers.fetch_add(1, std::memory_order_seq_cst);
    else
        slot.readers.store(1, std::memory_order_seq_cst);
}

void unmark(ReaderSlot& slot) noexcept {
    if (&slot == &spare)
        slot.readers.fetch_sub(1, std::memory_order_release);
    else
        slot.readers.store(0, std::memory_order_release);
}

void waitForNoReader(const ReaderSlot& slot) noexcept {
    while (slot.readers.load(std::memory_order_seq_cst) != 0) ::sched_yield();
}

void lockShared(ReaderSlot& slot) noexcept {
    for (;;) {
        mark(slot);
        if (writer.load(std::memory_order_seq_cst) == 0) return;
        unmark(slot);
        // Sleep until the writer is gone, saying so first (1 becomes 2).
        unsigned held = writer.load(std::memory_order_relaxed);
        while (held != 0) {
            if (held == 2 || writer.compare_exchange_weak(held, 2, std::memory_order_relaxed)) {
                sleepWhile(writer, 2);
                held = writer.load(std::memory_order_relaxed);
            }
        }
    }
}

void lockExclusive() noexcept {
    unsigned held = 0;
    if (!writer.compare_exchange_strong(held, 1, std::memory_order_seq_cst)) {
        // Taken as 2, since others may be asleep beside this thread.
        if (held != 2) held = writer.exchange(2, std::memory_order_seq_cst);
        while (held != 0) {
            sleepWhile(writer, 2);
            held = writer.exchange(2, std::memory_order_seq_cst);
        }
    }
    const std::size_t used = slotsUsed.load(std::memory_order_seq_cst);
    for (std::size_t i = 0; i < used; ++i) waitForNoReader(slots[i]);
    waitForNoReader(spare);
}

void unlockExclusive() noexcept {
    if (writer.exchange(0, std::memory_order_release) == 2) wakeAll(writer);
}

// A fork() waits until no thread is inside the environment functions,
// holding the lock exclusively across it: the child then finds neither this
// lock nor the C library's environment lock (taken only under this one)
// held by a thread it does not have. The slots of the threads that the
// child lacks are free there.
void lockForFork() {
    lockExclusive();
}

void unlockInParent() {
    unlockExclusive();
}

void freeInChild() {
    const ReaderSlot* const mine = threadSlot;
    for (ReaderSlot& slot : slots)
        if (&slot != mine) slot.taken.store(false, std::memory_order_relaxed);
    writer.store(0, std::memory_order_release);
}

// Registered while the library is loaded, before any of its functions can
// run; registering on first use would itself be a step a fork could cut in
// half. (Registration fails only without memory; a process then has no
// fork-safety here, nothing worse.)
[[maybe_unused]] const int forkHandlers = ::pthread_atfork(lockForFork, unlockInParent, freeInChild);

}  // namespace

EnvironmentLock::EnvironmentLock(Mode mode) noexcept {
    if (mode == shared) {
        ReaderSlot& slot = slotOfThisThread();
        lockShared(slot);
        readerSlot_ = &slot;
    } else {
        lockExclusive();
    }
}

EnvironmentLock::~EnvironmentLock() {
    if (readerSlot_ != nullptr)
        unmark(*static_cast<ReaderSlot*>(readerSlot_));
    else
        unlockExclusive();
}

}  // namespace tarn::utils::detail
