// Counts heap calls (allocations and frees) made by anything in the process
// while counting is on. Meant for a single-threaded caller (the check's child,
// a test), so every call counted during a render is the plug-in's. Linking it
// puts a counting malloc family into the program.
#pragma once

namespace kivo::check {

// Sets the counter up; false when this build cannot count (then say so rather
// than report zero).
bool allocation_counting_ready();

void start_counting_allocations();
// Stops counting and returns the calls seen since the start.
long stop_counting_allocations();

}  // namespace kivo::check
