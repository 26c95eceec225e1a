// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include <tarn/utils/env.hpp>

namespace tarn::utils::detail {

// Changes of the environment that a reader taking no lock of ours cannot
// crash on: the C library's own getenv() in other threads (time zones,
// locales, name lookup). glibc before 2.41 frees the environ array that its
// setenv() replaces, under such a reader; this library then keeps the array
// itself (environment_array.cpp). From 2.41 on the C library's changes keep
// its readers safe, and its getenv() retries around its own unsetenv(),
// which changes made here could not make it do: there the C library's are
// used, but for setManyHere() of a larger map, which adds and replaces in
// place as the C library's own setenv() does, at a cost linear in the
// environment's size where the C library's pair by pair costs its square.
//
// Every function here is called with the environment lock held exclusively.

// Whether `entry` is a variable called `name` (not empty, no '='). The
// first byte is compared inline: it tells most entries apart without a call,
// and a walk over a block passes every entry.
inline bool entryNames(const char* entry, const std::string& name) noexcept {
    return entry[0] == name[0] && std::strncmp(entry, name.c_str(), name.size()) == 0 &&
           entry[name.size()] == '=';
}

// Whether a name has two entries in `block` (null-terminated). Entries
// without '=' are no variables, and the empty name, which no setenv()
// sets, does not count. Throws std::bad_alloc.
bool anyNameTwice(char* const* block);

// Whether the functions below are to be used rather than the C library's.
bool managesEnvironment() noexcept;

// As the C library's setenv(name, value, 1), unsetenv() and of clearenv()
// what the library promises: 0, or -1 with errno set. `name` and `value` are
// checked already: no NUL byte in either. An empty name or one holding '='
// gives EINVAL, as from the C library.
int setHere(const std::string& name, const std::string& value) noexcept;
int unsetHere(const std::string& name) noexcept;

// From this many pairs setManyHere() finds them all in one walk over the
// environment; fewer cost less looked up one by one.
constexpr std::size_t kOneWalkFrom = 8;

// Sets every pair, as setHere() would one by one, at a cost linear in the
// environment's size plus the map's. Returns whether all succeeded; errno is
// left as the last refused pair set it (EINVAL for a NUL byte, as the
// public setenv() refuses it). Throws std::bad_alloc only before it has
// changed anything.
bool setManyHere(const EnvMap& variables);

// Removes every variable, leaving entries without '=' and those of the
// empty name, which no unsetenv() can remove (then false with EINVAL).
bool clearHere() noexcept;

}  // namespace tarn::utils::detail
