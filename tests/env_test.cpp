// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarn/utils/env.hpp>

#include "support/env_guard.hpp"
#include "support/heap.hpp"

// glibc's setenv() leaves errno alone when it succeeds, but nothing promises
// that. This one stands in for it in this program and, when a test asks,
// clobbers errno on success, so the test sees whether the errno of an
// earlier failure survives the calls that follow it.
namespace {
bool successClobbersErrno = false;
}

extern "C" int setenv(const char* name, const char* value, int replace) noexcept {
    using Setenv = int (*)(const char*, const char*, int);
    static const auto next = reinterpret_cast<Setenv>(::dlsym(RTLD_NEXT, "setenv"));
    const int result = next(name, value, replace);
    if (result == 0 && successClobbersErrno) errno = ENOENT;
    return result;
}

namespace {

namespace tu = tarn::utils;
using namespace std::string_literals;

// Every test may change the environment; the guard puts it back.
class ProcessEnv : public ::testing::Test {
protected:
    // Installs a hand-made environment block, as a process may have been
    // started with: duplicates, entries without '=' and so on. Each block
    // gets storage of its own, kept to the end of the test, as a process
    // starts with its block at an address no earlier block had.
    void installBlock(std::vector<std::string> entries) {
        Block& block = blocks_.emplace_back();
        block.text = std::move(entries);
        for (std::string& entry : block.text) block.entries.push_back(entry.data());
        block.entries.push_back(nullptr);
        environ = block.entries.data();
    }

    static bool isSet(const char* name) { return ::getenv(name) != nullptr; }

    // The block's entries as they are, in order.
    static std::vector<std::string> entries() {
        std::vector<std::string> found;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) found.emplace_back(*entry);
        return found;
    }

private:
    tu::test::EnvGuard guard_;
    struct Block {
        std::vector<std::string> text;
        std::vector<char*> entries;
    };
    std::list<Block> blocks_;
};

TEST_F(ProcessEnv, ReadsOneVariableWithAChoiceAboutEmptyValues) {
    ::setenv("TARN_SET", "v=1", 1);
    ::setenv("TARN_EMPTY", "", 1);
    ::unsetenv("TARN_UNSET");

    struct Row {
        std::string name;
        bool acceptEmpty;
        bool found;
        std::string value;  // what the value argument holds afterwards
    };
    const Row rows[] = {
        {"TARN_SET", false, true, "v=1"},
        {"TARN_SET", true, true, "v=1"},
        {"TARN_EMPTY", false, false, "untouched"},
        {"TARN_EMPTY", true, true, ""},
        {"TARN_UNSET", false, false, "untouched"},
        {"TARN_UNSET", true, false, "untouched"},
        // The platform would see only "TARN_SET" here.
        {"TARN_SET\0x"s, true, false, "untouched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + (row.acceptEmpty ? " accepting empty" : ""));
        std::string value = "untouched";
        EXPECT_EQ(tu::env(row.name, value, row.acceptEmpty), row.found);
        EXPECT_EQ(value, row.value);
    }
}

TEST_F(ProcessEnv, SetenvSetsAndReplaces) {
    ASSERT_TRUE(tu::setenv("TARN_A", "first"));
    ASSERT_TRUE(tu::setenv("TARN_A", "second=2"));
    EXPECT_STREQ(::getenv("TARN_A"), "second=2");
    ASSERT_TRUE(tu::setenv("TARN_A", ""));
    EXPECT_STREQ(::getenv("TARN_A"), "");
}

TEST_F(ProcessEnv, RefusedInputChangesNothingAndSetsErrno) {
    ::setenv("TARN_KEEP", "kept", 1);
    const tu::EnvMap before = tu::env();

    struct Row {
        const char* what;
        bool (*call)();
    };
    const Row rows[] = {
        {"setenv empty name", [] { return tu::setenv("", "x"); }},
        {"setenv name with '='", [] { return tu::setenv("TARN_KEEP=y", "x"); }},
        {"setenv NUL in name", [] { return tu::setenv("TARN_KEEP\0y"s, "x"); }},
        {"setenv NUL in value", [] { return tu::setenv("TARN_KEEP", "/a\0b"s); }},
        {"unsetenv empty name", [] { return tu::unsetenv(""); }},
        {"unsetenv name with '='", [] { return tu::unsetenv("TARN_KEEP=kept"); }},
        {"unsetenv NUL in name", [] { return tu::unsetenv("TARN_KEEP\0y"s); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        errno = 0;
        EXPECT_FALSE(row.call());
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(tu::env(), before);
    }
}

TEST_F(ProcessEnv, UnsetenvRemovesAndAcceptsMissingNames) {
    ::setenv("TARN_GONE", "x", 1);
    EXPECT_TRUE(tu::unsetenv("TARN_GONE"));
    EXPECT_FALSE(isSet("TARN_GONE"));
    EXPECT_TRUE(tu::unsetenv("TARN_GONE"));
}

TEST_F(ProcessEnv, SetenvManyAppliesAllItCanAndReportsAnyFailure) {
    const tu::EnvMap before = tu::env();
    EXPECT_TRUE(tu::setenv(tu::EnvMap{}));
    EXPECT_EQ(tu::env(), before);

    EXPECT_TRUE(tu::setenv(tu::EnvMap{{"TARN_M1", "1"}, {"TARN_M2", ""}}));
    EXPECT_STREQ(::getenv("TARN_M1"), "1");
    EXPECT_STREQ(::getenv("TARN_M2"), "");

    // Whatever the map's order, every good pair lands and errno names the
    // failure even when a success came after it and changed errno.
    errno = 0;
    successClobbersErrno = true;
    const bool allSet = tu::setenv(tu::EnvMap{
        {"TARN_G1", "a"}, {"BAD=NAME", "x"}, {"TARN_G2", "b"}, {"TARN_G3", "c"}, {"TARN_G4", "d"}});
    const int error = errno;
    successClobbersErrno = false;
    EXPECT_FALSE(allSet);
    EXPECT_EQ(error, EINVAL);
    for (const char* name : {"TARN_G1", "TARN_G2", "TARN_G3", "TARN_G4"}) EXPECT_TRUE(isSet(name)) << name;
}

// A process may be started with a name twice in its block (execve allows
// it). Setting the name leaves one entry: a stale one would reach child
// processes, and a shell keeps the last duplicate, not the first. Other
// names stay as they are, those that begin with the name set among them.
TEST_F(ProcessEnv, SettingADuplicatedNameLeavesOneEntry) {
    // `entries`, then M=<value> to V=<value>.
    auto withTen = [](std::vector<std::string> entries, const std::string& value) {
        for (char name = 'M'; name < 'W'; ++name) entries.push_back(std::string(1, name) + '=' + value);
        return entries;
    };
    const std::vector<std::string> block{"A=1", "B=x", "A=2", "C=3", "A=3"};
    struct Row {
        const char* what;
        std::vector<std::string> block;
        bool (*set)();
        bool result;
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"setenv", block, [] { return tu::setenv("A", "new"); }, true, {"A=new", "B=x", "C=3"}},
        {"setenv(map)", block, [] { return tu::setenv(tu::EnvMap{{"A", "new"}}); }, true, {"A=new", "B=x", "C=3"}},
        {"a refused value changes nothing", block, [] { return tu::setenv("A", "new\0x"s); }, false, block},
        // The block is looked at as a whole once; its repeats are not
        // forgotten when another name is set first.
        {"another name set first",
         block,
         [] { return tu::setenv("B", "y") && tu::setenv("D", "4") && tu::setenv("A", "new"); },
         true,
         {"A=new", "B=y", "C=3", "D=4"}},
        // An entry that holds the new value already is no reason to keep
        // two.
        {"one holds the value already",
         {"A=1", "B=x", "A=new", "A=new", "A=2"},
         [] { return tu::setenv("A", "new"); },
         true,
         {"A=new", "B=x"}},
        {"one holds the value already, by map",
         {"A=new", "A=1", "B=x", "A=new"},
         [] { return tu::setenv(tu::EnvMap{{"A", "new"}, {"B", "x"}}); },
         true,
         {"A=new", "B=x"}},
        // The first setenv() on a block looks it through for repeats: a
        // name that only begins with the one set is another variable.
        {"a name that begins with the one set",
         {"LANGUAGE=de:en", "LANG=C", "LANG_X=1", "LAN=2"},
         [] { return tu::setenv("LANG", "C.UTF-8"); },
         true,
         {"LANGUAGE=de:en", "LANG=C.UTF-8", "LANG_X=1", "LAN=2"}},
        {"a name that begins with the one set, not there yet",
         {"LANGUAGE=de:en", "LANGUAGE=fr"},
         [] { return tu::setenv("LANG", "C"); },
         true,
         {"LANGUAGE=de:en", "LANGUAGE=fr", "LANG=C"}},
        // A map large enough to be looked up through an index of names.
        {"a name that begins with the one set, by a larger map",
         withTen({"LANGUAGE=de:en", "LANG=C"}, "0"),
         [] {
             tu::EnvMap map{{"LANG", "C.UTF-8"}};
             for (char name = 'M'; name < 'W'; ++name) map.emplace(std::string(1, name), "m");
             return tu::setenv(map);
         },
         true,
         withTen({"LANGUAGE=de:en", "LANG=C.UTF-8"}, "m")},
        {"a repeated name, by a larger map",
         withTen({"A=1", "B=x", "A=new", "A=2"}, "0"),
         [] {
             tu::EnvMap map{{"A", "new"}};
             for (char name = 'M'; name < 'W'; ++name) map.emplace(std::string(1, name), "m");
             return tu::setenv(map);
         },
         true,
         withTen({"A=new", "B=x"}, "m")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        installBlock(row.block);
        EXPECT_EQ(row.set(), row.result);
        EXPECT_EQ(entries(), row.after);
    }

    installBlock(block);
    ASSERT_TRUE(tu::setenv("A", "new"));
    std::string seen;
    if (FILE* shell = ::popen("printf %s \"$A\"", "r")) {
        for (int byte; (byte = std::fgetc(shell)) != EOF;) seen += static_cast<char>(byte);
        ::pclose(shell);
    }
    EXPECT_EQ(seen, "new") << "what a shell child sees";
}

// What the library knew of one block's repeated names is forgotten when the
// program assigns another: a block without any is changed, then one with a
// name twice is assigned, taken over by each kind of change in turn, and
// then that name is set.
TEST_F(ProcessEnv, ANewBlockIsLookedThroughForRepeatsAgain) {
    tu::EnvMap others;
    for (char name = 'M'; name < 'W'; ++name) others.emplace(std::string(1, name), "m");
    const std::pair<const char*, std::function<bool()>> takeOvers[] = {
        {"nothing first", [] { return true; }},
        {"unsetenv first", [] { return tu::unsetenv("C"); }},
        {"a larger map of other names first", [&others] { return tu::setenv(others); }},
    };
    for (const auto& [what, takeOver] : takeOvers) {
        SCOPED_TRACE(what);
        installBlock({"A=1", "B=2"});
        ASSERT_TRUE(tu::setenv("A", "x"));
        installBlock({"A=1", "B=2", "A=3", "C=4"});
        ASSERT_TRUE(takeOver());
        ASSERT_TRUE(tu::setenv("A", "new"));
        const auto after = entries();
        EXPECT_EQ(std::count(after.begin(), after.end(), "A=new"), 1);
        EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& entry) { return entry[0] == 'A'; }), 1);
    }
}

// A map large enough to be looked up through an index of names finds each
// name in the block whatever its length, and tells it from names that begin
// or end as it does, or differ from it in a single byte. Entries that are
// no variables stay as they are (long enough to live on the heap, where a
// sanitizer sees a read before their first byte).
TEST_F(ProcessEnv, ALargerMapFindsNamesOfEveryLength) {
    std::vector<std::string> block{"=the empty name's value, on the heap", "NO_EQUALS_SIGN_IN_THIS_ENTRY_AT_ALL", ""};
    std::vector<std::string> after = block;
    tu::EnvMap map;
    for (std::size_t size = 1; size <= 40; ++size) {
        const std::string name(size, 'N');
        std::string other = name;
        other[size / 3] = 'O';
        block.push_back(name + "=old");
        after.push_back(name + "=new");
        map.emplace(name, "new");
        if (size >= 3) {
            block.push_back(other + "=old");
            after.push_back(other + "=old");
        }
    }
    installBlock(block);
    ASSERT_TRUE(tu::setenv(map));
    EXPECT_EQ(entries(), after);
}

// A larger map refuses a name holding '=' or NUL and a value holding NUL,
// wherever the byte lies in names and values of every length up to 40,
// and still sets every good pair beside them.
TEST_F(ProcessEnv, ALargerMapRefusesABadByteWhereverItLies) {
    installBlock({"A=1"});
    tu::EnvMap map;
    tu::EnvMap expected{{"A", "1"}};
    for (std::size_t size = 1; size <= 40; ++size) {
        const std::string good = "G" + std::string(size, 'g');
        map.emplace(good, std::string(size, 'v'));
        expected.emplace(good, std::string(size, 'v'));
        for (std::size_t at = 0; at < size; ++at) {
            for (const char bad : {'=', '\0'}) {
                std::string name(size, 'N');
                name[at] = bad;
                map.emplace(name, "x");
            }
            std::string value(size, 'v');
            value[at] = '\0';
            map.emplace("V" + std::to_string(size) + "_" + std::to_string(at), value);
        }
    }
    errno = 0;
    EXPECT_FALSE(tu::setenv(map));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tu::env(), expected);
}

TEST_F(ProcessEnv, SnapshotOfAnOddBlock) {
    installBlock({"B=2", "A=1", "NOEQUALS", "A=shadowed", "=lead", "C=x=y", ""});
    EXPECT_EQ(tu::env(), (tu::EnvMap{{"A", "1"}, {"B", "2"}, {"", "lead"}, {"C", "x=y"}}));
    EXPECT_EQ(tu::printenv(), "=lead\nA=1\nB=2\nC=x=y\n");

    environ = nullptr;
    EXPECT_TRUE(tu::env().empty());
    EXPECT_EQ(tu::printenv(), "");
    EXPECT_TRUE(tu::clearenv());
}

TEST_F(ProcessEnv, PrintenvIsSortedByBytesWithALineFeedAfterEveryEntry) {
    installBlock({"b=2", "\xc3\xa9=3", "B=1", "a="});
    EXPECT_EQ(tu::printenv(), "B=1\na=\nb=2\n\xc3\xa9=3\n");
}

// printenv() reads the block itself rather than going through a snapshot;
// on blocks full of repeated names, prefixes, entries without '=' and high
// bytes it must print exactly the sorted snapshot.
TEST_F(ProcessEnv, PrintenvPrintsExactlyTheSortedSnapshot) {
    std::mt19937 random(20261209);
    auto pick = [&random](const std::string& bytes, std::size_t maxLength) {
        std::string text(random() % (maxLength + 1), '\0');
        for (char& byte : text) byte = bytes[random() % bytes.size()];
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> block;
        const auto count = random() % 40;
        for (unsigned i = 0; i < count; ++i)
            block.push_back(pick("Aa_1\xc3", 2) + (random() % 5 ? "=" : "") + pick("=x\xa9", 3));

        installBlock(block);
        std::string expected;
        for (const std::string& entry : tu::envMapToStrings(tu::env())) expected += entry + '\n';
        ASSERT_EQ(tu::printenv(), expected) << ::testing::PrintToString(block);
    }
}

TEST_F(ProcessEnv, ClearenvEmptiesTheEnvironment) {
    ::setenv("TARN_C1", "1", 1);
    ASSERT_TRUE(tu::clearenv());
    EXPECT_TRUE(tu::env().empty());
    EXPECT_EQ(tu::printenv(), "");
    // Empty, not null: a program that walks environ without looking for
    // null must not crash after it.
    ASSERT_NE(environ, nullptr);
    EXPECT_EQ(environ[0], nullptr);
}

// What remains is what the platform would not remove (the empty name's
// entries: clearenv() then fails with EINVAL) or need not (entries without
// '=', which are no variables), each alone and both together.
TEST_F(ProcessEnv, ClearenvGoesOnAfterARefusedName) {
    const struct {
        std::vector<std::string> block;
        bool result;
        std::vector<std::string> remains;
    } cases[] = {
        {{"A=1", "=lead", "NOEQUALS", "B=2", "A=dup"}, false, {"=lead", "NOEQUALS"}},
        {{"A=1", "=lead", "B=2"}, false, {"=lead"}},
        {{"A=1", "NOEQUALS", "B=2"}, true, {"NOEQUALS"}},
    };
    for (const auto& [block, result, remains] : cases) {
        SCOPED_TRACE(block.size());
        installBlock(block);
        errno = 0;
        EXPECT_EQ(tu::clearenv(), result);
        if (!result) EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(isSet("A"));
        EXPECT_FALSE(isSet("B"));
        EXPECT_EQ(entries(), remains);
    }
}

// Other code changes the environment through the C library between our
// calls: its setenv() replaces an entry where it lies or moves environ to an
// array of its own to append one, its unsetenv() moves entries, its
// putenv() puts the caller's own string in, a program sets environ to null.
// Every change, ours and its, must be seen by the next.
TEST_F(ProcessEnv, ChangesBetweenThoseOfTheCLibrary) {
    static char putEntry[] = "TARN_P=put";
    ::clearenv();
    ASSERT_TRUE(tu::setenv("TARN_A", "1"));
    ::setenv("TARN_B", "2", 1);  // appended: a new array of the C library's
    ASSERT_TRUE(tu::setenv("TARN_C", "3"));
    ::unsetenv("TARN_A");
    ::putenv(putEntry);
    ASSERT_TRUE(tu::setenv("TARN_B", "5"));
    ::setenv("TARN_C", "6", 1);  // in place
    ASSERT_TRUE(tu::unsetenv("TARN_P"));
    ASSERT_TRUE(tu::setenv(tu::EnvMap{{"TARN_E", "7"}, {"TARN_C", "8"}}));
    EXPECT_EQ(tu::env(), (tu::EnvMap{{"TARN_B", "5"}, {"TARN_C", "8"}, {"TARN_E", "7"}}));
    EXPECT_STREQ(::getenv("TARN_C"), "8");
    EXPECT_EQ(::getenv("TARN_P"), nullptr);

    environ = nullptr;
    ASSERT_TRUE(tu::setenv("TARN_F", "9"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"TARN_F=9"}));
    ::setenv("TARN_G", "10", 1);
    ASSERT_TRUE(tu::clearenv());
    EXPECT_EQ(entries(), std::vector<std::string>{});
    ::setenv("TARN_H", "11", 1);
    ASSERT_TRUE(tu::setenv("TARN_I", "12"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"TARN_H=11", "TARN_I=12"}));
}

// Entries appended to our array, by one setenv() or by a map, are still
// there when the program assigns environ a block of its own. The next
// change copies that block into the same array: what was appended before
// must be gone, not seen again behind the block's entries.
TEST_F(ProcessEnv, ABlockTheProgramAssignsHidesWhatWasAppendedBefore) {
    tu::EnvMap map;
    for (int i = 0; i < 10; ++i) map.emplace("TARN_M" + std::to_string(i), "m");
    const std::pair<const char*, std::function<bool()>> appenders[] = {
        {"one variable", [] { return tu::setenv("TARN_ONE", "1"); }},
        {"a map", [&map] { return tu::setenv(map); }},
    };
    for (const auto& [what, append] : appenders) {
        installBlock({"A=1"});
        ASSERT_TRUE(append()) << what;
        installBlock({"B=2"});
        ASSERT_TRUE(tu::setenv("C", "3")) << what;
        EXPECT_EQ(entries(), (std::vector<std::string>{"B=2", "C=3"})) << what;
    }
}

// No array that was environ is ever freed, so each one the environment
// outgrows stays: they must grow geometrically, or adding variables one by
// one would keep an array for each, the square of their number in all.
// After every addition the array must end where its entries end.
TEST_F(ProcessEnv, AddingVariablesOneByOneKeepsLittleMoreThanThem) {
    installBlock({"A=1"});
    constexpr int kCount = 5000;
    const long long before = tu::test::heapInUse();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(tu::setenv("TARN_ADDED_" + std::to_string(i), "v"));
        ASSERT_EQ(::getenv("TARN_NOT_SET"), nullptr) << "after " << i + 1;  // a walk to the end
    }
    const long long grown = tu::test::heapInUse() - before;
    EXPECT_EQ(entries().size(), kCount + 1U);
    // 5,000 strings and arrays of 16 to 8,192 places: some 300 KB.
    EXPECT_LT(grown, 2 * 1024 * 1024) << "bytes more in use after " << kCount << " variables";
}

// The environment keeps every NAME=VALUE it was given, as the C library
// does, and no array it replaced, so that a reader in another thread never
// meets freed memory. Repeating the same changes must still cost nothing
// more: the same few values set again and again, or one name set and removed
// again and again, a million times each, leave the heap within a small
// constant of where it began.
TEST_F(ProcessEnv, RepeatingTheSameChangesTakesNoMoreMemory) {
    const char* const names[] = {"TARN_R1", "TARN_R2", "TARN_R3", "TARN_R4"};
    const char* const values[] = {"one", "two", "a value longer than any short-string buffer"};
    struct Row {
        const char* what;
        void (*change)(int turn, const char* const* names, const char* const* values);
    };
    const Row rows[] = {
        {"the same values set again",
         [](int turn, const char* const* names, const char* const* values) {
             tu::setenv(names[turn % 4], values[turn / 4 % 3]);
         }},
        {"one name set and removed again",
         [](int turn, const char* const* names, const char* const* values) {
             tu::setenv(names[0], values[turn % 3]);
             tu::unsetenv(names[0]);
         }},
        {"the same map set again",
         [](int turn, const char* const* names, const char* const* values) {
             if (turn % 8 == 0)
                 tu::setenv(tu::EnvMap{{names[0], values[turn % 3]}, {names[1], values[turn / 8 % 2]}});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const long long before = tu::test::heapInUse();
        for (int turn = 0; turn < 1'000'000; ++turn) row.change(turn, names, values);
        const long long grown = tu::test::heapInUse() - before;
        EXPECT_LT(grown, 64 * 1024) << "bytes more in use after a million changes";
    }
}

}  // namespace
