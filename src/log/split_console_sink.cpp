// SPDX-License-Identifier: MIT
#include <tarn/utils/log/split_console_sink.hpp>

#include <pthread.h>

#include <new>

#include <spdlog/details/os.h>
#include <spdlog/sinks/ansicolor_sink.h>

namespace tarn::utils::log {
inline namespace v4 {
namespace {

// spdlog decides once per process whether the terminal takes colour, in a
// function-local static of details::os::is_color_terminal() that the first
// colour sink built in automatic mode on a terminal initialises under a
// guard (it reads COLORTERM and TERM). A fork() while another thread is in
// the middle of that would leave the guard taken in the child, whose first
// console sink on a terminal (its first Logger's) would then wait for ever.
// So every fork() first completes the check: should another thread be
// inside it, the fork waits for that thread to finish, and once made the
// check only reads its result. A program that forks before any colour sink
// asked has the environment of that fork decide. No public API reaches the
// check without a terminal at hand (a sink asks only when its own stream is
// one), hence the details:: function; the spdlog library exports it, and it
// is the one every colour sink of the process asks.
void completeColourCheck() noexcept {
    spdlog::details::os::is_color_terminal();
}

// Registered while the library is loaded, before any thread of the program
// can build a sink; reported by the first sink built, as it cannot be
// while loading. pthread_atfork() fails only for want of memory.
const int colourCheckForkError = ::pthread_atfork(completeColourCheck, nullptr, nullptr);

}  // namespace

// The two streams live by value in the record; they are destroyed in reverse
// order, standard error first.
struct SplitConsoleSinkData {
    spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex> outSink{
        spdlog::color_mode::automatic};
    spdlog::sinks::ansicolor_stderr_sink<spdlog::details::console_mutex> errSink{
        spdlog::color_mode::automatic};
};

SplitConsoleSink::SplitConsoleSink() : data_(makeOwnedImpl<SplitConsoleSinkData>()) {
    if (colourCheckForkError != 0) throw std::bad_alloc();
}

SplitConsoleSink::~SplitConsoleSink() = default;

void SplitConsoleSink::log(const spdlog::details::log_msg& msg) {
    switch (msg.level) {
    case spdlog::level::warn:
    case spdlog::level::err:
    case spdlog::level::critical:
        data_->errSink.log(msg);
        break;
    default:
        data_->outSink.log(msg);
        break;
    }
}

void SplitConsoleSink::flush() {
    data_->outSink.flush();
    data_->errSink.flush();
}

void SplitConsoleSink::set_pattern(const std::string& pattern) {
    data_->outSink.set_pattern(pattern);
    data_->errSink.set_pattern(pattern);
}

void SplitConsoleSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    data_->outSink.set_formatter(formatter->clone());
    data_->errSink.set_formatter(std::move(formatter));
}

void SplitConsoleSink::set_color_mode(spdlog::color_mode mode) {
    data_->outSink.set_color_mode(mode);
    data_->errSink.set_color_mode(mode);
}

}  // namespace v4
}  // namespace tarn::utils::log
