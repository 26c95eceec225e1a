// SPDX-License-Identifier: MIT
#pragma once

namespace tarn::utils::detail {

// The one process-wide lock of the environment functions: shared by those
// that only read the environment, exclusive for those that change it, so
// that no reader meets an array or entry the C library is replacing and
// freeing, and a map or a clearenv() is one step for everyone else.
//
// A waiting writer goes before new readers, so a stream of readers cannot
// hold a change back for ever. Nobody may take it twice: not a reader
// again, and not a writer that reads.
//
// A fork() waits until no thread holds it, and the child finds it free.
class EnvironmentLock {
public:
    enum Mode { shared, exclusive };
    explicit EnvironmentLock(Mode mode) noexcept;
    ~EnvironmentLock();
    EnvironmentLock(const EnvironmentLock&) = delete;
    EnvironmentLock& operator=(const EnvironmentLock&) = delete;

private:
    void* readerSlot_ = nullptr;  // what a shared holder marked
};

}  // namespace tarn::utils::detail
