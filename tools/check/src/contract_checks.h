// The contract checks, one function each. Each one that runs plug-in code
// does so through run_in_child, so the caller may run them in its own process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace kivo::check {

struct CheckContext {
    std::filesystem::path library;
    double fps = 60.0;
    std::chrono::milliseconds time_limit{10000};
    uint64_t seed = 0;
    int32_t sequences = kDefaultSequences;
};

struct CheckDefinition {
    const char* name;
    // False for the checks that only read the library file: they still run
    // when the entry points are missing, the others are then skipped.
    bool runs_plugin_code;
    // The rules of the contract header it enforces, by their names there.
    std::vector<std::string> rules;
    CheckResult (*run)(const CheckContext&);
};

// Every check, in the order they run; "exports" comes first.
const std::vector<CheckDefinition>& contract_checks();

}  // namespace kivo::check
