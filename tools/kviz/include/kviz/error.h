// A failure of kviz's own (a bad option value, an output it cannot write, an
// input it cannot read), said in a single clear sentence. Failures from the
// libraries kviz uses (host::LoadError from loading a plug-in, the benchmark
// core's refusals) are not wrapped in it: main prints any exception the same way.
#pragma once

#include <stdexcept>

namespace kivo::kviz {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user pressed Ctrl-C (or the process got SIGTERM): kviz ends with status 130.
class Interrupted : public Error {
public:
    using Error::Error;
};

}  // namespace kivo::kviz
