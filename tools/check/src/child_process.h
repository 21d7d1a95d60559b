// Running one check in a child process (platform::run_child): the child's
// verdict comes back through a pipe, a fault inside plug-in code is named by
// the memory it touched, and a child that runs past its time limit is killed.
// On Linux the child is forked; on Windows, which cannot fork, the program
// starts itself again to run just that part of that check (see entering_check).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kivo/check.h"

namespace kivo::check {

struct CheckResult {
    Status status = Status::pass;
    std::string detail;
    // Data a check hands back for the parent to compare across children.
    std::string payload;
    // For a failure: the one rule of the check's that it broke, when the check
    // can tell (otherwise the report names them all).
    std::string rule;
};

CheckResult pass(std::string detail);
CheckResult warn(std::string detail);
CheckResult fail(std::string detail);
CheckResult skip(std::string detail);
// A failure that breaks the named rule of the contract header.
CheckResult broke(const char* rule, std::string detail);

// What the child says while it works: the step it is on, so a crash or a hang
// can be placed.
class ChildChannel {
public:
    explicit ChildChannel(intptr_t channel) : channel_(channel) {}
    void step(const std::string& what) const;

private:
    intptr_t channel_;
};

// Runs `body` in a child process and waits at most `limit` for its verdict.
// The child's standard output goes to standard error, so a chatty plug-in
// cannot spoil the parent's output.
CheckResult run_in_child(std::chrono::milliseconds limit, const std::function<CheckResult(ChildChannel&)>& body);

struct CheckContext;
// Told before each check runs, with what it runs on: where a child is a new
// start of the program, it is asked to run the check of that name on that
// context, up to its `n`-th run_in_child, whose body it runs.
void entering_check(const char* check, const CheckContext& context);
// In a child started so, runs that body and ends the process; elsewhere returns at once.
void serve_if_child();

// Memory whose stray accesses the child's fault handler names: a block that a
// guard page follows (and, for read-only blocks, whose own pages fault on
// writes). Registered for as long as the object lives; only meaningful inside
// run_in_child.
class WatchedRegion {
public:
    // `what` must outlive the region (a string literal); elements of
    // `element_size` bytes are counted as indexes in the messages.
    WatchedRegion(const void* begin, size_t bytes, const char* what, size_t element_size);
    WatchedRegion(const WatchedRegion&) = delete;
    WatchedRegion& operator=(const WatchedRegion&) = delete;
    ~WatchedRegion();

private:
    int slot_ = -1;
};

}  // namespace kivo::check
