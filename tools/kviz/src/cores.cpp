/*
 * Counts the cores this process may run on, honouring its affinity mask, with the hardware count
 * as fallback and 1 as minimum.
 */
#include "kviz/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kivo::kviz {

int usable_cores() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace kivo::kviz
