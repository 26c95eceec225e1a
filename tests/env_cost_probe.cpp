// SPDX-License-Identifier: MIT
// env_cost_probe setenv-map|clearenv COUNT
//
// Installs a block of COUNT variables by assigning environ, as a program
// may, then changes it through the library inside measured(): setenv() of a
// map of a tenth as many new variables again, or clearenv(). The same
// change has run once before, outside measured(), so that the strings the
// library keeps for ever are made already, as a long-running program's
// earlier calls would have made them. tests/checks/linear_cost.sh counts
// the instructions of measured() with callgrind at two sizes.
#include <tarn/utils/env.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace tu = tarn::utils;

// Names and values of lengths that vary, as those of a real environment do.
std::string name(std::size_t index) {
    return std::string(1 + index * 7 % 23, static_cast<char>('A' + index % 26)) + '_' + std::to_string(index);
}

std::string value(std::size_t index) {
    return std::string(index * 13 % 97, static_cast<char>('a' + index % 26));
}

class Block {
public:
    explicit Block(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) text_.push_back(name(i) + '=' + value(i));
        for (std::size_t i = count; i < count + count / 10; ++i) added_.emplace(name(i), value(i));
    }

    void install() {
        entries_.clear();
        for (std::string& entry : text_) entries_.push_back(entry.data());
        entries_.push_back(nullptr);
        environ = entries_.data();
    }

    bool change(bool clear) const { return clear ? tu::clearenv() : tu::setenv(added_); }

private:
    std::vector<std::string> text_;
    std::vector<char*> entries_;
    tu::EnvMap added_;
};

}  // namespace

// What callgrind counts (--toggle-collect): an unmangled name that stays.
extern "C" __attribute__((noinline)) bool tarn_env_cost_measured(const Block& block, bool clear) {
    return block.change(clear);
}

int main(int argc, char** argv) {
    const bool known = argc == 3 && (std::strcmp(argv[1], "setenv-map") == 0 || std::strcmp(argv[1], "clearenv") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: env_cost_probe setenv-map|clearenv COUNT\n");
        return 2;
    }
    const bool clear = std::strcmp(argv[1], "clearenv") == 0;
    Block block(std::strtoul(argv[2], nullptr, 10));
    block.install();
    const bool before = block.change(clear);
    block.install();
    const bool measured = tarn_env_cost_measured(block, clear);
    environ = nullptr;  // the block goes before the process ends
    if (!before || !measured) {
        std::fprintf(stderr, "env_cost_probe: %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
