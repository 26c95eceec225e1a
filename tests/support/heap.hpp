// SPDX-License-Identifier: MIT
#pragma once

#include <malloc.h>

namespace tarn::utils::test {

// Bytes the C library's allocator has handed out and not had back: from its
// heap and in blocks of their own (large ones are mapped one by one). Under a
// sanitizer, whose allocator this does not see, it does not move.
inline long long heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

}  // namespace tarn::utils::test
