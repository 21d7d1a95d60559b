// What the two systems' child processes share: the child's report lines, the
// memory regions its fault handler names, and the verdict from how it ended.
// child_process_linux.cpp and child_process_windows.cpp start and watch the
// child; child_process.cpp holds what they have in common.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "child_process.h"

namespace kivo::check::child {

inline constexpr int kFaultExitCode = 86;

// Writes all of a line to the report channel; safe inside a fault handler.
void write_report(intptr_t channel, const char* text, size_t length);

// Builds a message inside a fault handler without allocating or locking.
class SignalText {
public:
    SignalText& add(const char* text);
    SignalText& number(uintptr_t value);
    SignalText& hex(uintptr_t value);
    void send(intptr_t channel);

private:
    char buffer_[512];
    size_t length_ = 0;
};

// Names the memory at `address` by the watched regions ("wrote frame buffer
// byte 12, past its end ..."), or gives `otherwise` and the address.
void describe_fault(SignalText& text, const char* access, uintptr_t address, const char* otherwise);

// The child's part: runs the body, sends its payload, rule and verdict.
void send_verdict(intptr_t channel, const std::function<CheckResult(ChildChannel&)>& body);

// How the child ended, as the parent saw it.
struct Ending {
    bool timed_out = false;
    bool exited = false;     // ended by returning or exiting, with `exit_code`
    int exit_code = 0;
    std::string crash;       // otherwise what killed it ("Segmentation fault", "an access violation")
};

// The verdict from what the child sent and how it ended.
CheckResult verdict(const std::string& report, const Ending& ending, std::chrono::milliseconds limit);

}  // namespace kivo::check::child
