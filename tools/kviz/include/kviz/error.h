// A failure of kviz's own (a bad option value, an output it cannot write, an
// input it cannot read), said in a single clear sentence, and the exit status
// each kind ends kviz with: 1 for a failure at run time, 2 for bad usage (an
// option value or a name that cannot be right), 130 after Ctrl-C. Failures
// from the libraries kviz uses (host::LoadError from loading a plug-in, the
// benchmark core's refusals) are not wrapped: main prints any exception the
// same way, as a failure at run time.
#pragma once

#include <stdexcept>

namespace kivo::kviz {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mistake in how kviz was called, found only once the value was looked at.
class UsageError : public Error {
public:
    using Error::Error;
};

// The user pressed Ctrl-C (or the process got SIGTERM); whatever was being
// written has been removed.
class Interrupted : public Error {
public:
    using Error::Error;
};

}  // namespace kivo::kviz
