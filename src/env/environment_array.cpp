// SPDX-License-Identifier: MIT
#include "environment_array.hpp"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

// How a reader that takes no lock (glibc's getenv() walks environ with plain
// loads) stays safe beside the changes below:
//   - no array that was ever environ is freed: a full array is copied into
//     one twice as large, and the old one is kept;
//   - no NAME=VALUE string that was ever in an array is freed: each one is
//     made once and found again when the same text is set again (`interned`
//     below), so setting a few values over and over costs nothing more;
//   - entries are replaced, appended and moved in place by single release
//     stores of a pointer, so a reader sees each slot before or after the
//     change; every slot past the terminating null is null, so a slot that
//     becomes the end needs no second store behind it.
// A removal moves the later entries down one slot, as glibc's unsetenv()
// does: a reader walking past at that instant may miss the entry that moved
// over it, or see one twice. Every value it finds was set.
//
// The C library may change our array in between: its setenv() replaces an
// entry in place or, to append, moves environ to an array of its own; its
// unsetenv() moves entries down; a program may assign environ. Each change
// here therefore starts from environ as it finds it: when that is not our
// array, its entries are copied into ours (into the same one while it is
// large enough, so a block that comes and goes costs no new memory).
//
// All of it is guarded by the environment lock, held exclusively.

namespace tarn::utils::detail {
namespace {

// ---- which C library

// 0 until known, then 1: the C library's changes are safe for its readers;
// 2: not, and this file makes them.
unsigned char keeper = 0;

bool cLibraryKeepsReadersSafe() noexcept {
#if defined(__GLIBC__)
    // "stdlib: Make getenv thread-safe in more cases" shipped in 2.41. Read
    // at run time: a binary built on an older release runs on a newer one.
    int major = 0;
    int minor = 0;
    if (std::sscanf(::gnu_get_libc_version(), "%d.%d", &major, &minor) != 2) return false;
    return major > 2 || (major == 2 && minor >= 41);
#else
    return true;
#endif
}

// ---- NAME=VALUE strings, each made once and kept for ever

// Hashes that look at a name or value with few branches on its length: a
// walk over a large environment hashes many names of lengths in no order,
// and a branch on the length that the processor cannot foresee costs more
// than the hashing itself.
std::uint64_t load8(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t load4(const char* bytes) noexcept {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t addWord(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * 0x9e3779b97f4a7c15ULL;
    return hash ^ (hash >> 29);
}

// The finish of MurmurHash3: every bit of the result depends on every bit
// of `hash`, so any of its bits may index a table.
std::uint64_t finish(std::uint64_t hash) noexcept {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 33);
}

// Reads `bytes` exactly: in words of eight whose places are clamped to the
// last one, so that up to 32 bytes take the same path whatever the length.
std::size_t bytesHash(const char* bytes, std::size_t size) noexcept {
    std::uint64_t hash = size * 0x9e3779b97f4a7c15ULL;
    if (size >= 8) {
        const std::size_t last = size - 8;
        hash = addWord(hash, load8(bytes));
        hash = addWord(hash, load8(bytes + std::min<std::size_t>(8, last)));
        hash = addWord(hash, load8(bytes + std::min<std::size_t>(16, last)));
        for (std::size_t at = 24; at < last; at += 8) hash = addWord(hash, load8(bytes + at));
        hash = addWord(hash, load8(bytes + last));
    } else if (size >= 4) {
        hash = addWord(hash, load4(bytes) << 32 | load4(bytes + size - 4));
    } else if (size > 0) {
        const auto byte = [bytes](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(bytes[at])}; };
        hash = addWord(hash, byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1));
    }
    return static_cast<std::size_t>(finish(hash));
}

std::size_t nameHash(const char* name, std::size_t size) noexcept {
    return bytesHash(name, size);
}

std::size_t entryHash(std::size_t ofName, const std::string& value) noexcept {
    return ofName * 31 + bytesHash(value.data(), value.size());
}

// A key of a name (not empty) made without a loop or a branch: its length
// and five of its bytes, the first two, the middle one and the last two,
// each place clamped into the name. Names it tells apart are different; the
// same key may be two names.
std::uint64_t quickKey(const char* name, std::size_t size) noexcept {
    const auto byte = [name](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(name[at])}; };
    const std::size_t end = size - 1;
    const std::uint64_t key = std::uint64_t{size} << 40 | byte(0) << 32 | byte(end != 0) << 24 |
                              byte(size / 2) << 16 | byte(end - (end != 0)) << 8 | byte(end);
    return key * 0x9e3779b97f4a7c15ULL;  // the high bits depend on all of it
}

// Whether the entry of `name` holds `value`.
bool entryHolds(const char* entry, const std::string& name, const std::string& value) noexcept {
    return std::strcmp(entry + name.size() + 1, value.c_str()) == 0;
}

struct Interned {
    std::size_t hash;
    char* text;  // null: a free place
};
// Open addressing, at most half full. Only this file reads it, under the
// lock: unlike the strings it may be replaced and freed.
Interned* interned = nullptr;
std::size_t internedPlaces = 0;
std::size_t internedCount = 0;

bool growInterned() noexcept {
    const std::size_t places = internedPlaces == 0 ? 64 : internedPlaces * 2;
    auto* table = static_cast<Interned*>(std::calloc(places, sizeof(Interned)));
    if (table == nullptr) return false;
    for (std::size_t i = 0; i < internedPlaces; ++i) {
        if (interned[i].text == nullptr) continue;
        std::size_t at = interned[i].hash & (places - 1);
        while (table[at].text != nullptr) at = (at + 1) & (places - 1);
        table[at] = interned[i];
    }
    std::free(interned);
    interned = table;
    internedPlaces = places;
    return true;
}

// Where the string of `hash` (an entryHash()) is looked for first.
const Interned* internedPlace(std::size_t hash) noexcept {
    return internedPlaces == 0 ? nullptr : &interned[hash & (internedPlaces - 1)];
}

// The one string "NAME=VALUE", made now if it was never made; null without
// memory. `hash` is entryHash() of the two.
char* intern(const std::string& name, const std::string& value, std::size_t hash) noexcept {
    if ((internedCount + 1) * 2 > internedPlaces && !growInterned()) return nullptr;
    std::size_t at = hash & (internedPlaces - 1);
    for (; interned[at].text != nullptr; at = (at + 1) & (internedPlaces - 1)) {
        const char* text = interned[at].text;
        if (interned[at].hash == hash && std::strncmp(text, name.c_str(), name.size()) == 0 &&
            text[name.size()] == '=' && entryHolds(text, name, value))
            return interned[at].text;
    }
    const std::size_t size = name.size() + 1 + value.size() + 1;
    auto* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return nullptr;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '=';
    std::memcpy(text + name.size() + 1, value.c_str(), value.size() + 1);
    interned[at] = {hash, text};
    ++internedCount;
    return text;
}

// Two bits for each quick key, with a word of eight bytes for each key
// (8 KiB at least, a power of two), which stays in the fast caches while a
// walk goes over a large block. Most entries of the block are names the
// filter was not given: their clear bits spare them a hash and a look into
// a larger table. Both bits of a key are in one word, so that a look is one
// load and one branch, which the processor foresees while few bits are
// set. A filter of one size for every map let more entries through the
// larger the map: at 3,000 keys in 8 KiB, one in a hundred.
class NameFilter {
public:
    explicit NameFilter(std::size_t keys)
        : shift_(__builtin_clzll(std::clamp<std::size_t>(keys, kFewestWords, kMostWords) - 1)),
          words_(std::size_t{1} << (64 - shift_)) {}
    void add(std::uint64_t key) noexcept { words_[key >> shift_] |= bits(key); }
    bool mayHold(std::uint64_t key) const noexcept {
        const std::uint64_t wanted = bits(key);
        return (words_[key >> shift_] & wanted) == wanted;
    }

private:
    static constexpr std::size_t kFewestWords = 1024;     // 8 KiB
    static constexpr std::size_t kMostWords = 1 << 15;    // 256 KiB
    // The word is the key's top bits; the two bits come from those below.
    std::uint64_t bits(std::uint64_t key) const noexcept {
        return std::uint64_t{1} << ((key >> (shift_ - 6)) & 63) | std::uint64_t{1} << ((key >> (shift_ - 12)) & 63);
    }
    int shift_;  // 64 less the bits of a word's index
    std::vector<std::uint64_t> words_;
};

bool validName(const std::string& name) noexcept {
    return !name.empty() && name.find('=') == std::string::npos;
}

// What setenv() of the pair would not refuse, NUL bytes included.
bool validPair(const EnvMap::value_type& pair) noexcept {
    return validName(pair.first) && pair.first.find('\0') == std::string::npos &&
           pair.second.find('\0') == std::string::npos;
}

// The good pairs of a larger map, each with its NAME=VALUE string, indexed
// by the hash of their names (open addressing, at most half full) and with
// their names' quick keys in a filter, so that one walk over the block
// finds each name's first entry. Made before anything changes: it may
// throw std::bad_alloc. Its tables are made on every call and, for a large
// map, do not stay in the caches between calls: they are kept small, one
// record of each pair and a table of four bytes a place.
class PairIndex {
public:
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    // The table numbers pairs in 32 bits; more pairs than this are set
    // pair by pair (a map of so many would not fit in memory anyway).
    static constexpr std::size_t kMostPairs = std::size_t{1} << 30;

    // Hashes every pair in one pass over the map, then interns and indexes
    // the good ones; `refuse(error)` for each other (EINVAL, or ENOMEM
    // where its string could not be made). Each step over the map loads
    // the next node's address from the node before: the node after next
    // and the next pair's strings are asked for a step ahead, so that they
    // come from memory while this pair is hashed, and each pair's places
    // in the tables as it is hashed. Interning asks as far ahead for the
    // strings it will compare.
    template <typename Refuse>
    PairIndex(const EnvMap& variables, Refuse refuse)
        : byHash_(std::size_t{1} << (64 - __builtin_clzll(variables.size() * 2 - 1)), 0),
          mask_(byHash_.size() - 1),
          filter_(variables.size()) {
        std::vector<std::size_t> ofEntries;  // each record's entryHash(), for interning
        pairs_.reserve(variables.size());
        ofEntries.reserve(variables.size());
        const auto end = variables.end();
        for (auto at = variables.begin(); at != end;) {
            const auto next = std::next(at);
            if (next != end) {
                __builtin_prefetch(next->first.data());
                __builtin_prefetch(next->second.data());
                if (const auto after = std::next(next); after != end) __builtin_prefetch(&*after);
            }
            const EnvMap::value_type& pair = *at;
            at = next;
            if (!validPair(pair)) {
                refuse(EINVAL);
                continue;
            }
            const std::size_t ofName = nameHash(pair.first.data(), pair.first.size());
            const std::size_t ofEntry = entryHash(ofName, pair.second);
            pairs_.push_back({&pair, nullptr, ofName, kNowhere});
            ofEntries.push_back(ofEntry);
            __builtin_prefetch(internedPlace(ofEntry));
            __builtin_prefetch(&byHash_[ofName & mask_]);
        }

        // Interned in order; a pair whose string cannot be made is dropped,
        // the records after it moving down.
        constexpr std::size_t kAhead = 4;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < ofEntries.size(); ++index) {
            if (index + kAhead < ofEntries.size()) {
                const Interned* const place = internedPlace(ofEntries[index + kAhead]);
                if (place != nullptr && place->text != nullptr) __builtin_prefetch(place->text);
            }
            const EnvMap::value_type& pair = *pairs_[index].pair;
            char* const entry = intern(pair.first, pair.second, ofEntries[index]);
            if (entry == nullptr) {
                refuse(ENOMEM);
                continue;
            }
            Record& record = pairs_[kept++];
            record = pairs_[index];
            record.entry = entry;
            std::size_t place = record.ofName & mask_;
            while (byHash_[place] != 0) place = (place + 1) & mask_;
            byHash_[place] = static_cast<std::uint32_t>(kept);
            filter_.add(quickKey(pair.first.data(), pair.first.size()));
        }
        pairs_.resize(kept);
    }

    std::size_t size() const noexcept { return pairs_.size(); }
    const EnvMap::value_type& pair(std::size_t index) const noexcept { return *pairs_[index].pair; }
    char* entry(std::size_t index) const noexcept { return pairs_[index].entry; }
    // The slot of the first entry of the pair's name, or kNowhere.
    std::size_t slot(std::size_t index) const noexcept {
        return pairs_[index].slot == kTwice ? kNowhere : pairs_[index].slot;
    }
    // Whether the pair's name has more than one entry.
    bool twice(std::size_t index) const noexcept { return pairs_[index].slot == kTwice; }
    bool anyTwice() const noexcept { return anyTwice_; }

    // Notes `entry`, in `slot` of the block, where it names a pair's name.
    void look(const char* entry, std::size_t slot) noexcept {
        const char* const split = std::strchr(entry, '=');
        if (split == nullptr || split == entry) return;
        const auto size = static_cast<std::size_t>(split - entry);
        if (!filter_.mayHold(quickKey(entry, size))) return;
        const std::size_t hash = nameHash(entry, size);
        for (std::size_t place = hash & mask_; byHash_[place] != 0; place = (place + 1) & mask_) {
            Record& record = pairs_[byHash_[place] - 1];
            if (record.ofName != hash) continue;
            const std::string& name = record.pair->first;
            if (name.size() != size || std::memcmp(name.data(), entry, size) != 0) continue;
            if (record.slot == kNowhere) {
                record.slot = slot;
            } else {
                record.slot = kTwice;
                anyTwice_ = true;
            }
            return;
        }
    }

private:
    // In place of a slot: the name has two entries or more.
    static constexpr std::size_t kTwice = kNowhere - 1;
    struct Record {
        const EnvMap::value_type* pair;
        char* entry;  // its NAME=VALUE
        std::size_t ofName;
        std::size_t slot;  // of its name's first entry, kNowhere or kTwice
    };
    std::vector<Record> pairs_;
    std::vector<std::uint32_t> byHash_;  // 0: free, else a record's index plus one
    std::size_t mask_;
    NameFilter filter_;
    bool anyTwice_ = false;
};

// ---- the array

// The array this file made last, kept for ever like every one before it.
char** own = nullptr;
std::size_t ownSlots = 0;  // the terminating null's included
// No slot of `own` from this one on holds an entry: ours end here, and the
// C library only replaces entries of our array or moves them down in it.
std::size_t ownUsed = 0;
// Where `own` was allocated: one slot before it, which holds where the array
// before it was allocated, and so on. Nothing frees them, and so every
// array stays reachable, as a leak checker wants to see it.
char** ownAllocation = nullptr;

// Whether a name (other than the empty one, which no setenv() sets) has two
// entries in `own`. Only a block that came from outside can hold one: the C
// library's setenv() and putenv() replace a name's first entry or append
// one, and every removal removes all of a name's entries.
enum class Repeats : unsigned char { unknown, none, some };
Repeats ownRepeats = Repeats::unknown;

void store(char*& slot, char* entry) noexcept {
    __atomic_store_n(&slot, entry, __ATOMIC_RELEASE);
}

std::size_t countEntries(char* const* block) noexcept {
    std::size_t count = 0;
    if (block != nullptr)
        while (block[count] != nullptr) ++count;
    return count;
}

// Makes `own`, published as environ, hold the entries of `block` that
// `keep` accepts, in their order, with room for `extra` more. `block` is
// environ; it may be `own` itself (then entries move down in place) or any
// other array (then its entries are copied). An array too small is replaced
// by one at least twice as large. False without memory, with nothing changed.
template <typename Keep>
bool rebuild(char** block, std::size_t extra, Keep keep) noexcept {
    // Room for every entry of `block`, kept or not: `keep` is asked once
    // about each entry, and may count what it saw.
    const std::size_t count = countEntries(block);
    const std::size_t needed = count + extra + 1;
    if (own != nullptr && needed <= ownSlots) {
        // In place, or from elsewhere into `own`: an entry goes to the same
        // slot or a lower one, so a block that starts inside `own` (a
        // program may point environ there) is read before it is written.
        const std::size_t ownEnd = block == own ? count : ownUsed;
        std::size_t to = 0;
        for (std::size_t from = 0; from < count; ++from) {
            char* const entry = block[from];
            if (!keep(entry)) continue;
            if (own[to] != entry) store(own[to], entry);
            ++to;
        }
        for (std::size_t slot = to; slot < ownEnd; ++slot)
            if (own[slot] != nullptr) store(own[slot], nullptr);
        ownUsed = to;
        if (block != own) __atomic_store_n(&environ, own, __ATOMIC_RELEASE);
        return true;
    }
    const std::size_t slots = std::max({needed + needed / 2, ownSlots * 2, std::size_t{16}});
    auto* const allocation = static_cast<char**>(std::calloc(slots + 1, sizeof(char*)));
    if (allocation == nullptr) return false;
    allocation[0] = reinterpret_cast<char*>(ownAllocation);
    char** const array = allocation + 1;
    ownAllocation = allocation;
    std::size_t to = 0;
    for (std::size_t from = 0; from < count; ++from)
        if (keep(block[from])) array[to++] = block[from];
    __atomic_store_n(&environ, array, __ATOMIC_RELEASE);
    own = array;
    ownSlots = slots;
    ownUsed = to;
    return true;
}

// Makes environ our array with room for `extra` more entries. False
// without memory (errno ENOMEM), with nothing changed.
bool takeEnvironment(std::size_t extra) noexcept {
    char** const block = environ;
    if (block == own && own != nullptr && ownUsed + extra + 1 <= ownSlots) return true;
    const bool adopting = block != own;
    if (!rebuild(block, extra, [](const char*) { return true; })) {
        errno = ENOMEM;
        return false;
    }
    if (adopting) ownRepeats = Repeats::unknown;
    return true;
}

Repeats repeatsInOwn() noexcept {
    if (ownRepeats == Repeats::unknown) {
        try {
            ownRepeats = anyNameTwice(own) ? Repeats::some : Repeats::none;
        } catch (...) {  // no memory: not known, so looked for on every call
            return Repeats::some;
        }
    }
    return ownRepeats;
}

// Removes every entry of `name` from `own` but the first.
void dropRepeats(const std::string& name) noexcept {
    bool seen = false;
    rebuild(own, 0, [&name, &seen](const char* entry) {
        if (!entryNames(entry, name)) return true;
        if (seen) return false;
        return seen = true;
    });  // in place: cannot fail
}

}  // namespace

bool anyNameTwice(char* const* block) {
    std::vector<std::string_view> names;
    for (; *block != nullptr; ++block) {
        const std::string_view text(*block);
        const auto split = text.find('=');
        if (split != std::string_view::npos && split != 0) names.push_back(text.substr(0, split));
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

bool managesEnvironment() noexcept {
    if (keeper == 0) keeper = cLibraryKeepsReadersSafe() ? 1 : 2;
    return keeper == 2;
}

int setHere(const std::string& name, const std::string& value) noexcept {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    if ((environ != own || own == nullptr) && !takeEnvironment(1)) return -1;
    const bool repeats = repeatsInOwn() != Repeats::none;
    // The first entry of the name gets the value: the one that reads find.
    // An entry that holds it already is reused for it. Where no name is
    // there twice, the look ends at the first, as the C library's does.
    std::size_t first = 0;
    char* holding = nullptr;
    bool found = false;
    std::size_t at = 0;
    for (; own[at] != nullptr; ++at) {
        if (!entryNames(own[at], name)) continue;
        if (!found) first = at, found = true;
        if (holding == nullptr && entryHolds(own[at], name, value)) holding = own[at];
        if (!repeats) break;
    }
    char* const entry =
        holding != nullptr ? holding : intern(name, value, entryHash(nameHash(name.data(), name.size()), value));
    if (entry == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    if (!found) {
        // `at` is the terminating null's slot; one more must follow it.
        if (at + 2 > ownSlots && !takeEnvironment(1)) return -1;
        store(own[at], entry);
        ownUsed = std::max(ownUsed, at + 1);
        return 0;
    }
    if (own[first] != entry) store(own[first], entry);
    if (repeats) dropRepeats(name);
    return 0;
}

int unsetHere(const std::string& name) noexcept {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    char** const block = environ;
    std::size_t at = 0;
    while (block != nullptr && block[at] != nullptr && !entryNames(block[at], name)) ++at;
    if (block == nullptr || block[at] == nullptr) return 0;  // nothing to change
    const bool adopting = block != own;
    if (!rebuild(block, 0, [&name](const char* entry) { return !entryNames(entry, name); })) {
        errno = ENOMEM;
        return -1;
    }
    if (adopting) ownRepeats = Repeats::unknown;
    return 0;
}

bool setManyHere(const EnvMap& variables) {
    bool allSet = true;
    int lastError = 0;
    auto refuse = [&allSet, &lastError](int error) {
        allSet = false;
        lastError = error;
    };

    // A few pairs cost less looked up one by one, each a walk that ends at
    // its name, than through one walk over every entry.
    if (variables.size() < kOneWalkFrom || variables.size() > PairIndex::kMostPairs) {
        for (const EnvMap::value_type& pair : variables) {
            if (!validPair(pair))
                refuse(EINVAL);
            else if (setHere(pair.first, pair.second) != 0)
                refuse(errno);
        }
        if (!allSet) errno = lastError;
        return allSet;
    }

    PairIndex index(variables, refuse);

    // Each entry is looked at as environ becomes our array with room for
    // every pair: one pass over the block, whether it is copied or ours.
    std::size_t count = 0;  // the slot of the entry looked at
    const bool adopting = environ != own;
    if (!rebuild(environ, index.size(), [&index, &count](const char* entry) {
            index.look(entry, count++);
            return true;
        })) {
        refuse(ENOMEM);
        errno = lastError;
        return false;
    }
    if (adopting) ownRepeats = Repeats::unknown;

    // Replaced in place and appended first; a name with two entries or
    // more is then set as setHere() sets it, which moves entries down.
    for (std::size_t at = 0; at < index.size(); ++at) {
        if (index.twice(at)) continue;
        char* const entry = index.entry(at);
        const std::size_t slot = index.slot(at);
        if (slot != PairIndex::kNowhere) {
            if (own[slot] != entry) store(own[slot], entry);
        } else {
            store(own[count], entry);  // room was made for every pair
            ++count;
        }
    }
    ownUsed = std::max(ownUsed, count);
    if (index.anyTwice()) {
        ownRepeats = Repeats::some;
        for (std::size_t at = 0; at < index.size(); ++at)
            if (index.twice(at) && setHere(index.pair(at).first, index.pair(at).second) != 0) refuse(errno);
    }
    if (!allSet) errno = lastError;
    return allSet;
}

bool clearHere() noexcept {
    // What no unsetenv() removes stays: entries without '=', which are no
    // variables, and those of the empty name, which it refuses.
    bool refused = false;
    auto stays = [&refused](const char* entry) {
        if (entry[0] != '=') return std::strchr(entry, '=') == nullptr;
        refused = true;
        return true;
    };
    // Looked at up to the first entry that goes, nearly always the first:
    // rebuild() then asks about every entry from the start, so that each
    // entry is read once, however large the block.
    char** const block = environ;
    std::size_t at = 0;
    while (block != nullptr && block[at] != nullptr && stays(block[at])) ++at;
    if (block != nullptr && block[at] != nullptr) {
        refused = false;
        const bool adopting = block != own;
        if (!rebuild(block, 0, stays)) {
            errno = ENOMEM;
            return false;
        }
        if (adopting) ownRepeats = Repeats::unknown;
    }
    if (refused) errno = EINVAL;
    return !refused;
}

}  // namespace tarn::utils::detail
