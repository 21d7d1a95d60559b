// The one kind of failure kviz reports to its user: a single clear sentence.
#pragma once

#include <stdexcept>

namespace kivo::kviz {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kivo::kviz
