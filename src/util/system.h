// System helpers: free disk space and memory, the processor speed index, the home directory.
#pragma once

#include <cstdint>

namespace velmora {

// Kilobytes free (total 0) or in all (total 1) on the file system that holds `path`.
uint64_t diskfree(const char* path, int total);
const char* freemem();   // text of the free memory in kB, shared buffer
void cpuspeed();         // measures the speed index; keeps the best value seen
const char* cpuinfo();   // "CPU: ..." text, shared buffer
int32_t cpu_speed_index();

}  // namespace velmora
