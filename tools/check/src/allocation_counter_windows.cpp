// On Windows a plug-in's heap calls go to the C runtime's DLL through its own
// import table, which nothing in this program defines; counting them would
// mean patching that table. Until then the allocation check says it cannot
// count, rather than report zero.
#include "kivo/allocation_counter.h"

namespace kivo::check {

bool allocation_counting_ready() { return false; }
void start_counting_allocations() {}
long stop_counting_allocations() { return 0; }

}  // namespace kivo::check
