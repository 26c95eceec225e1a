// SPDX-License-Identifier: MIT
// When memory runs out for one variable's NAME=VALUE text, that variable
// fails with ENOMEM and every other change still happens. The C library's
// allocator is wrapped here: while a test arms it, allocations of one chosen
// size fail. (Not built with sanitizers, whose allocators this would
// bypass.)
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include <tarn/utils/env.hpp>

#include "support/env_guard.hpp"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
// 0: nothing fails.
std::atomic<std::size_t> failingSize{0};
}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (size != 0 && size == failingSize.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

namespace {

namespace tu = tarn::utils;

// Makes allocations of `size` bytes fail while it lives.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t size) { failingSize = size; }
    ~FailingAllocations() { failingSize = 0; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Names of one length with values of one length, so that each NAME=VALUE
// text takes an allocation of kTextSize bytes, an odd size that no table
// of pointers or words can have.
constexpr std::size_t kTextSize = 1001;
std::string victimName(char letter) {
    return std::string("TARN_NOMEM_") + letter;
}

// A value never set before: a text once made is kept and found again, and
// would need no memory the next time.
std::string newVictimValue() {
    static unsigned made = 0;
    std::string text = "value " + std::to_string(++made) + ' ';
    text.resize(kTextSize - victimName('A').size() - 2, 'v');
    return text;
}

// A value as the tests show it: a long one by its first two words.
std::string shown(const std::string& text) {
    return text.size() < 100 ? text : text.substr(0, text.find(' ', 6)) + "...";
}

std::string value(const std::string& name) {
    std::string text;
    return tu::env(name, text, true) ? shown(text) : "(unset)";
}

TEST(EnvNoMemory, OnlyTheVariableWhoseTextCannotBeMadeFails) {
    // A map set pair by pair and one set in one walk over the environment;
    // in each, victims among names that are new and names that are set.
    for (const std::size_t pairs : {std::size_t{4}, std::size_t{40}}) {
        SCOPED_TRACE(pairs);
        tu::test::EnvGuard guard;
        for (std::size_t i = 0; i < pairs; i += 2) ASSERT_TRUE(tu::setenv("TARN_SET_" + std::to_string(i), "old"));
        ASSERT_TRUE(tu::setenv(victimName('S'), "old"));
        tu::EnvMap map;
        for (std::size_t i = 0; i < pairs; ++i) map["TARN_SET_" + std::to_string(i)] = "new " + std::to_string(i);
        for (const char letter : {'A', 'B', 'S'}) map[victimName(letter)] = newVictimValue();

        bool result = true;
        int error = 0;
        {
            FailingAllocations failing(kTextSize);
            errno = 0;
            result = tu::setenv(map);
            error = errno;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(error, ENOMEM);
        for (std::size_t i = 0; i < pairs; ++i)
            EXPECT_EQ(value("TARN_SET_" + std::to_string(i)), "new " + std::to_string(i)) << i;
        EXPECT_EQ(value(victimName('A')), "(unset)");
        EXPECT_EQ(value(victimName('B')), "(unset)");
        EXPECT_EQ(value(victimName('S')), "old");

        // Nothing of the failure stays behind: with memory, all of it is set.
        EXPECT_TRUE(tu::setenv(map));
        for (const auto& [name, text] : map) EXPECT_EQ(value(name), shown(text)) << name;
    }
}

TEST(EnvNoMemory, ASingleVariableFailsWithNothingChanged) {
    tu::test::EnvGuard guard;
    ASSERT_TRUE(tu::setenv(victimName('S'), "old"));
    for (const char letter : {'A', 'S'}) {
        SCOPED_TRACE(letter);
        bool result = true;
        int error = 0;
        {
            FailingAllocations failing(kTextSize);
            errno = 0;
            result = tu::setenv(victimName(letter), newVictimValue());
            error = errno;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(error, ENOMEM);
    }
    EXPECT_EQ(value(victimName('A')), "(unset)");
    EXPECT_EQ(value(victimName('S')), "old");
    const std::string later = newVictimValue();
    EXPECT_TRUE(tu::setenv(victimName('A'), later));
    EXPECT_EQ(value(victimName('A')), shown(later));
}

}  // namespace
