// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

namespace tarn::utils::detail {

// The one process-wide lock of the environment functions: shared by those
// that only read the environment, exclusive for those that change it, so
// that no reader meets an array or entry the C library is replacing and
// freeing, and a map or a clearenv() is one step for everyone else.
//
// Reading one variable costs a few tens of nanoseconds, and a general
// read-write lock would double that: each reader would write the lock's one
// counter twice, with two locked instructions. Here every thread that reads
// has a slot of its own instead. A reader marks its slot (one locked
// instruction, which also orders the mark before what follows) and then
// looks whether a writer holds the lock; leaving is a plain store. A writer
// takes its flag, then waits until no slot is marked. Whichever of the two
// comes second sees the other's mark and backs off: the reader until the
// writer is gone, the writer until the reader is. So a waiting writer goes
// before new readers, and a stream of readers cannot hold a change back for
// ever. Nobody may take the lock twice: not a reader again, and not a
// writer that reads.
//
// A fork() waits until no thread holds it, and the child finds it free.
// What the lock consists of is constant-initialised (environment_lock.cpp):
// nothing is created on first use that a fork could catch half made.

struct alignas(64) ReaderSlot {
    std::atomic<unsigned> readers{0};  // 0 or 1 in a thread's own slot; a count in the spare
    std::atomic<bool> taken{false};
};

// Threads that find no free slot share this one, which counts its readers.
extern ReaderSlot spareSlot;
// 0: free; 1: held by a writer; 2: held, and somebody may sleep on it.
extern std::atomic<unsigned> writerState;
// This thread's slot, null until it first reads. __thread, not
// thread_local: plain data needs no initialisation check, and the
// initial-exec model reaches it without a call.
extern __thread ReaderSlot* threadSlot __attribute__((tls_model("initial-exec")));

ReaderSlot& takeThreadSlot() noexcept;
void waitAsReader(ReaderSlot& slot) noexcept;
void lockExclusive() noexcept;
void unlockExclusive() noexcept;

inline void markReader(ReaderSlot& slot) noexcept {
    if (&slot == &spareSlot)
        slot.readers.fetch_add(1, std::memory_order_seq_cst);
    else
        slot.readers.store(1, std::memory_order_seq_cst);
}

inline void unmarkReader(ReaderSlot& slot) noexcept {
    if (&slot == &spareSlot)
        slot.readers.fetch_sub(1, std::memory_order_release);
    else
        slot.readers.store(0, std::memory_order_release);
}

class EnvironmentLock {
public:
    enum Mode { shared, exclusive };

    explicit EnvironmentLock(Mode mode) noexcept {
        if (mode == exclusive) {
            lockExclusive();
            return;
        }
        ReaderSlot* slot = threadSlot;
        if (slot == nullptr) slot = &takeThreadSlot();
        markReader(*slot);
        if (writerState.load(std::memory_order_seq_cst) != 0) waitAsReader(*slot);
        readerSlot_ = slot;
    }

    ~EnvironmentLock() {
        if (readerSlot_ != nullptr)
            unmarkReader(*readerSlot_);
        else
            unlockExclusive();
    }

    EnvironmentLock(const EnvironmentLock&) = delete;
    EnvironmentLock& operator=(const EnvironmentLock&) = delete;

private:
    ReaderSlot* readerSlot_ = nullptr;  // what a shared holder marked
};

}  // namespace tarn::utils::detail
