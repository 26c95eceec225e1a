// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <tarn/utils/env.hpp>

#include "env_convert.hpp"
#include "environment_array.hpp"
#include "environment_lock.hpp"

extern char** environ;

namespace tarn::utils {
inline namespace v4 {
namespace {

using detail::EnvironmentLock;

// The platform sees names and values as C strings. A string holding a NUL
// byte would reach it cut short, so "PATH\0x" would act on PATH; such input
// is refused instead.
bool hasNul(const std::string& text) {
    return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// No variable can be named so that setenv() would refuse the name. The C
// library's lookup would still match such a name against a prefix of some
// entry: getenv("A=B") returns "x" when A holds "B=x". One pass over the
// name's few bytes, inline: a call to find each byte would cost env(name)
// more than the lookup saves.
bool impossibleName(const std::string& name) {
    for (const char byte : name)
        if (byte == '=' || byte == '\0') return true;
    return name.empty();
}

// A process may start with a name twice in its block, and setenv() changes
// only one entry. Every other entry of `name` is dropped by moving the later
// pointers down, as unsetenv() does: this needs no memory and cannot fail.
// The entry kept is the first one holding the new value. Nearly every block
// holds the name once, so it is first only read, up to an entry to drop;
// nothing moves when there is none.
void dropOtherEntries(const std::string& name, const std::string& value) {
    char** from = environ;
    if (from == nullptr) return;
    bool kept = false;
    auto dropped = [&](const char* entry) {
        if (!detail::entryNames(entry, name)) return false;
        if (kept || std::strcmp(entry + name.size() + 1, value.c_str()) != 0) return true;
        kept = true;
        return false;
    };
    while (*from != nullptr && !dropped(*from)) ++from;
    if (*from == nullptr) return;
    char** to = from;
    for (++from; *from != nullptr; ++from)
        if (!dropped(*from)) *to++ = *from;
    *to = nullptr;
}

bool refuseInvalid() {
    errno = EINVAL;
    return false;
}

// Runs `apply` on every element, keeps going after a failure and reports
// whether all succeeded. A later success may clobber errno, so the errno of
// the last failure is put back at the end.
template <typename Range, typename Apply>
bool applyAll(const Range& range, Apply apply) {
    bool allSucceeded = true;
    int lastError = 0;
    for (const auto& element : range) {
        if (!apply(element)) {
            allSucceeded = false;
            lastError = errno;
        }
    }
    if (!allSucceeded) errno = lastError;
    return allSucceeded;
}

// The functions below without their lock, for the public ones to combine
// under one.

// Whether no name has two entries in `block` (the empty name, which setOne()
// never sets, aside).
bool everyNameOnce(char** block) noexcept {
    try {
        return !detail::anyNameTwice(block);
    } catch (...) {  // no memory: not known
        return false;
    }
}

// Looking through the whole block for other entries of the name after every
// setenv() would cost many times the setenv() itself, and only a block that
// came from outside can hold a name twice: the C library's setenv() and
// putenv() replace a name's first entry or append one, its unsetenv()
// removes every entry. So a block is checked once. While `environ` is the
// array last checked, or the one the C library moved it to while appending
// for us, it holds every name once, and setenv() leaves it so. A block that
// holds repeats gets the look-through on every setenv(). Guarded by the
// exclusive lock. (Where this library keeps environ itself, before glibc
// 2.41, environment_array.cpp does the same for its own array.)
struct CheckedBlock {
    char** block = nullptr;
    bool everyNameOnce = false;
};
CheckedBlock checked;

bool setOne(const std::string& name, const std::string& value) {
    if (hasNul(name) || hasNul(value)) return refuseInvalid();
    if (detail::managesEnvironment()) return detail::setHere(name, value) == 0;
    char** const before = environ;
    const bool known = before != nullptr && before == checked.block;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return false;
    if (!known || !checked.everyNameOnce) {
        dropOtherEntries(name, value);
        if (!known) checked.everyNameOnce = everyNameOnce(environ);
    }
    checked.block = environ;
    return true;
}

bool unsetOne(const std::string& name) {
    if (hasNul(name)) return refuseInvalid();
    if (detail::managesEnvironment()) return detail::unsetHere(name) == 0;
    return ::unsetenv(name.c_str()) == 0;
}

// The C library's clearenv() leaves environ null. A program may walk environ
// without looking for null, and found an empty block after clearenv() when
// it removed the variables one by one: it still does. Nothing writes to it,
// since it holds no entry to replace or remove.
char* emptyBlock[] = {nullptr};

// Whether every entry of `block` is a variable with a name.
bool onlyVariables(char** block) noexcept {
    for (; block != nullptr && *block != nullptr; ++block)
        if (**block == '=' || std::strchr(*block, '=') == nullptr) return false;
    return true;
}

EnvStrings copyEntries() {
    EnvStrings entries;
    if (char** block = environ) {
        std::size_t count = 0;
        while (block[count] != nullptr) ++count;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) entries.emplace_back(block[i]);
    }
    return entries;
}

}  // namespace

bool env(const std::string& name, std::string& value, bool acceptEmpty) {
    if (impossibleName(name)) return false;
    EnvironmentLock lock(EnvironmentLock::shared);
    const char* text = ::getenv(name.c_str());
    if (text == nullptr) return false;
    if (*text == '\0' && !acceptEmpty) return false;
    value.assign(text);
    return true;
}

bool setenv(const std::string& name, const std::string& value) {
    EnvironmentLock lock(EnvironmentLock::exclusive);
    return setOne(name, value);
}

bool unsetenv(const std::string& name) {
    EnvironmentLock lock(EnvironmentLock::exclusive);
    return unsetOne(name);
}

bool setenv(const EnvMap& variables) {
    EnvironmentLock lock(EnvironmentLock::exclusive);
    // A larger map is set in one walk on every C library: adding and
    // replacing in place keeps the C library's readers as safe as its own
    // setenv() keeps them from 2.41 on (see environment_array.hpp).
    if (detail::managesEnvironment() || variables.size() >= detail::kOneWalkFrom)
        return detail::setManyHere(variables);
    return applyAll(variables, [](const EnvMap::value_type& variable) {
        return setOne(variable.first, variable.second);
    });
}

EnvMap env() {
    EnvStrings entries;
    {
        EnvironmentLock lock(EnvironmentLock::shared);
        entries = copyEntries();
    }
    return detail::envStringsToMap(std::move(entries));
}

bool clearenv() {
    EnvironmentLock lock(EnvironmentLock::exclusive);
    if (detail::managesEnvironment()) return detail::clearHere();
    // The C library's clearenv() costs nothing per variable, where removing
    // them one by one costs the square of their number. It would also remove
    // what is no variable (an entry without '=') and the empty name's
    // entries, which must stay.
    if (onlyVariables(environ)) {
        const bool hadBlock = environ != nullptr;
        if (::clearenv() != 0) return false;
        if (hadBlock && environ == nullptr) environ = emptyBlock;
        return true;
    }
    return applyAll(detail::envStringsToMap(copyEntries()), [](const EnvMap::value_type& variable) {
        return unsetOne(variable.first);
    });
}

std::string printenv() {
    // The lines of a sorted snapshot, without building one: entries are
    // viewed where they lie in the block and sorted stably by name, so the
    // first entry of a repeated name leads its run and is the one kept.
    // Entries without '=' are no variables and drop out, as from a snapshot.
    // The views are good only while no change can free what they see: the
    // whole listing is made under the lock.
    struct Entry {
        std::string_view name;
        std::string_view text;  // NAME=VALUE
    };
    EnvironmentLock lock(EnvironmentLock::shared);
    std::vector<Entry> entries;
    if (char** block = environ) {
        for (; *block != nullptr; ++block) {
            const std::string_view text(*block);
            const auto split = text.find('=');
            if (split != std::string_view::npos) entries.push_back({text.substr(0, split), text});
        }
    }
    // string_view compares bytes as unsigned values, a prefix first, as
    // envMapToStrings() orders names.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.name == b.name; }),
                  entries.end());

    std::size_t length = 0;
    for (const Entry& entry : entries) length += entry.text.size() + 1;
    std::string text;
    text.reserve(length);
    for (const Entry& entry : entries) text.append(entry.text).append(1, '\n');
    return text;
}

}  // namespace v4
}  // namespace tarn::utils
