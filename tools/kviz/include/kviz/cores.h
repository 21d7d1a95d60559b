// How many cores this process may run on: the CPUs of its affinity mask
// (taskset, a container's cpuset), not every core of the machine.
#pragma once

namespace kivo::kviz {

int usable_cores();

}  // namespace kivo::kviz
