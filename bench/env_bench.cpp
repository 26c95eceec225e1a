// SPDX-License-Identifier: MIT
// The environment library against the loops a program would write by hand
// for the same job. Each anchor is plain and lean: it copies what it must
// and nothing else, and reserves where the size is already known.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarn/utils/env.hpp>

#include "bench_case.hpp"
#include "workload.hpp"

extern char** environ;

namespace {

namespace tu = tarn::utils;
namespace tb = tarn::utils::bench;
using Map = std::unordered_map<std::string, std::string>;

constexpr std::size_t kEnvironmentSize = 2000;
constexpr std::size_t kConversionSize = 10000;

// ---- the anchors

// What a program would write to read one variable into a string.
bool getenvByHand(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return false;
    value.assign(text);
    return true;
}

Map snapshotByHand() {
    Map variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        char* split = std::strchr(*entry, '=');
        if (split == nullptr) continue;
        variables.emplace(std::string(*entry, split), std::string(split + 1));
    }
    return variables;
}

std::string printenvByHand() {
    std::vector<std::pair<std::string_view, std::string_view>> entries;  // name, entry
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        entries.emplace_back(text.substr(0, text.find('=')), text);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& entry : entries) text.append(entry.second).append(1, '\n');
    return text;
}

Map stringsToMapByHand(const std::vector<std::string>& entries) {
    Map variables;
    variables.reserve(entries.size());
    for (const std::string& entry : entries) {
        const auto split = entry.find('=');
        if (split == std::string::npos) continue;
        variables.emplace(entry.substr(0, split), entry.substr(split + 1));
    }
    return variables;
}

std::vector<std::string> mapToStringsByHand(const Map& variables) {
    std::vector<const Map::value_type*> order;
    order.reserve(variables.size());
    for (const auto& variable : variables) order.push_back(&variable);
    std::sort(order.begin(), order.end(),
              [](const Map::value_type* a, const Map::value_type* b) { return a->first < b->first; });
    std::vector<std::string> entries;
    entries.reserve(order.size());
    for (const Map::value_type* variable : order) {
        std::string& entry = entries.emplace_back();
        entry.reserve(variable->first.size() + 1 + variable->second.size());
        entry.append(variable->first).append(1, '=').append(variable->second);
    }
    return entries;
}

// ---- the work

// Replaces the process environment with `kEnvironmentSize` variables.
void installEnvironment() {
    ::clearenv();
    for (const auto& [name, value] : tb::variables(kEnvironmentSize))
        ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> conversionEntries() {
    std::vector<std::string> entries;
    for (const auto& [name, value] : tb::variables(kConversionSize, 2))
        entries.push_back(name + '=' + value);
    return entries;
}

const std::vector<std::string>& entries() {
    static const std::vector<std::string> list = conversionEntries();
    return list;
}

const Map& variables() {
    static const Map map = stringsToMapByHand(entries());
    return map;
}

// The variable that env(name) reads and setenv sets: the 17th of the block,
// as far in as one of a usual environment of some 30 variables. The C
// library finds it after 17 entries; setenv() goes on through the whole
// block for other entries of the name (see BENCHMARKS.md).
const std::pair<std::string, std::string>& oneVariable() {
    static const auto variable = tb::variables(kEnvironmentSize)[16];
    return variable;
}

// ---- the whole environment at a size

// An environment of `count` variables that a case installs by assigning
// environ, as a program may: installing through setenv() would cost the
// square of its size before every iteration. Each installation is a block
// the library has not seen, which it takes over on its first change.
class LargeEnvironment {
public:
    explicit LargeEnvironment(std::size_t count) {
        const auto pairs = tb::variables(count + count / 10, 3);
        for (std::size_t i = 0; i < count; ++i) text_.push_back(pairs[i].first + '=' + pairs[i].second);
        for (std::size_t i = count; i < pairs.size(); ++i) added_.emplace(pairs[i].first, pairs[i].second);
        for (std::string& entry : text_) entries_.push_back(entry.data());
        entries_.push_back(nullptr);
    }

    void install() {
        block_ = entries_;
        environ = block_.data();
    }

    // A tenth as many variables again, none of them set yet.
    const Map& added() const { return added_; }

private:
    std::vector<std::string> text_;
    std::vector<char*> entries_;
    std::vector<char*> block_;  // what environ points to, rewritten by changes
    Map added_;
};

// A case of `count` variables: `work` runs on a freshly installed
// environment, whose installation is not timed.
template <typename Work>
auto onLargeEnvironment(std::size_t count, Work work) {
    return [count, work](benchmark::State& state) {
        LargeEnvironment environment(count);
        for (auto _ : state) {
            state.PauseTiming();
            environment.install();
            state.ResumeTiming();
            work(environment);
        }
        installEnvironment();
    };
}

void clearByHand(LargeEnvironment&) {
    ::clearenv();
}

void clearHere(LargeEnvironment&) {
    benchmark::DoNotOptimize(tu::clearenv());
}

void setMapByHand(LargeEnvironment& environment) {
    for (const auto& [name, value] : environment.added()) ::setenv(name.c_str(), value.c_str(), 1);
}

void setMapHere(LargeEnvironment& environment) {
    benchmark::DoNotOptimize(tu::setenv(environment.added()));
}

// The least any code can do for either change: read each entry's name once,
// and for setenv(map) each name and value of the map. A third side of the
// case, the measure of its growth: what the caches make of ten times the
// data shows in it, and the project may grow little more than it does
// (bench/ratios.sh).
std::size_t readEntries() {
    std::size_t read = 0;
    for (char** entry = environ; *entry != nullptr; ++entry) read += std::strchr(*entry, '=') - *entry;
    return read;
}

void readBlock(LargeEnvironment&) {
    benchmark::DoNotOptimize(readEntries());
}

void readBlockAndMap(LargeEnvironment& environment) {
    std::size_t read = readEntries();
    for (const auto& [name, value] : environment.added()) read += name.find('=') + value.find('\0');
    benchmark::DoNotOptimize(read);
}

// Both sides of every case must do the same job: refuse to measure otherwise.
bool sidesAgree() {
    bool agree = true;
    auto check = [&agree](bool same, const char* what) {
        if (!same) std::fprintf(stderr, "env_bench: %s: project and anchor differ\n", what);
        agree = agree && same;
    };
    const auto& [name, value] = oneVariable();
    std::string project;
    std::string anchor;
    check(tu::env(name, project) == getenvByHand(name.c_str(), anchor) && project == anchor &&
              project == value,
          "env(name)");
    check(tu::env() == snapshotByHand(), "snapshot");
    check(tu::printenv() == printenvByHand(), "printenv");
    check(tu::envStringsToMap(entries()) == stringsToMapByHand(entries()), "envStringsToMap");
    check(tu::envMapToStrings(variables()) == mapToStringsByHand(variables()), "envMapToStrings");

    LargeEnvironment large(300);
    large.install();
    setMapHere(large);
    const Map setHere = snapshotByHand();
    large.install();
    setMapByHand(large);
    check(setHere == snapshotByHand() && setHere.size() == 330, "setenv(map)");
    large.install();
    clearHere(large);
    const bool clearedHere = environ != nullptr && *environ == nullptr;
    large.install();
    clearByHand(large);
    check(clearedHere && (environ == nullptr || *environ == nullptr), "clearenv");
    installEnvironment();
    return agree;
}

// A benchmark that calls `work` once per iteration and keeps its result.
template <typename Work>
auto repeatedly(Work work) {
    return [work](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(work());
    };
}

void registerCases() {
    auto microseconds = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
    auto nanoseconds = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kNanosecond); };
    tb::addCase("env_get",
                [](benchmark::State& state) {
                    std::string value;
                    for (auto _ : state) benchmark::DoNotOptimize(tu::env(oneVariable().first, value));
                },
                [](benchmark::State& state) {
                    std::string value;
                    const char* name = oneVariable().first.c_str();
                    for (auto _ : state) benchmark::DoNotOptimize(getenvByHand(name, value));
                },
                nanoseconds);
    // The value it already has: the C library then reuses the entry it made
    // for it before instead of allocating one per call.
    tb::addCase("env_setenv",
                [](benchmark::State& state) {
                    const auto& [name, value] = oneVariable();
                    for (auto _ : state) benchmark::DoNotOptimize(tu::setenv(name, value));
                },
                [](benchmark::State& state) {
                    const char* name = oneVariable().first.c_str();
                    const char* value = oneVariable().second.c_str();
                    for (auto _ : state) benchmark::DoNotOptimize(::setenv(name, value, 1));
                },
                nanoseconds);
    // An existing variable set to another value each time, one of two: the
    // C library reuses the entries it made for them, as the library does.
    tb::addCase("env_setenv_other_value",
                [](benchmark::State& state) {
                    const std::string& name = oneVariable().first;
                    const std::string values[] = {"one value", "another value"};
                    std::size_t turn = 0;
                    for (auto _ : state) benchmark::DoNotOptimize(tu::setenv(name, values[++turn % 2]));
                },
                [](benchmark::State& state) {
                    const char* name = oneVariable().first.c_str();
                    const char* values[] = {"one value", "another value"};
                    std::size_t turn = 0;
                    for (auto _ : state) benchmark::DoNotOptimize(::setenv(name, values[++turn % 2], 1));
                },
                nanoseconds);
    // The changes of the whole environment at two sizes ten times apart:
    // their cost grows with the size, and linearly. The C library's
    // clearenv() only forgets its array, and its setenv() looks the array
    // through and copies it for every variable it adds.
    for (const std::size_t count : {std::size_t{3000}, std::size_t{30000}}) {
        const std::string size = std::to_string(count);
        tb::addCase("env_clearenv_" + size, onLargeEnvironment(count, clearHere),
                    onLargeEnvironment(count, clearByHand), microseconds);
        tb::addCase("env_setenv_map_" + size, onLargeEnvironment(count, setMapHere),
                    onLargeEnvironment(count, setMapByHand), microseconds);
        microseconds(benchmark::RegisterBenchmark(("env_clearenv_" + size + "/read").c_str(),
                                                  onLargeEnvironment(count, readBlock)));
        microseconds(benchmark::RegisterBenchmark(("env_setenv_map_" + size + "/read").c_str(),
                                                  onLargeEnvironment(count, readBlockAndMap)));
    }
    tb::addCase("env_snapshot", repeatedly([] { return tu::env(); }),
                repeatedly(snapshotByHand), microseconds);
    tb::addCase("env_printenv", repeatedly(tu::printenv), repeatedly(printenvByHand), microseconds);
    tb::addCase("env_strings_to_map", repeatedly([] { return tu::envStringsToMap(entries()); }),
                repeatedly([] { return stringsToMapByHand(entries()); }), microseconds);
    tb::addCase("env_map_to_strings", repeatedly([] { return tu::envMapToStrings(variables()); }),
                repeatedly([] { return mapToStringsByHand(variables()); }), microseconds);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    installEnvironment();
    if (!sidesAgree()) return 1;
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
