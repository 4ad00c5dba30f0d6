// Task memory: every tagged heap block with its owner task, so that a killed task leaks
// nothing. A tag beginning with '*' marks a block that outlives its task.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr int kMemBlocks = 1024;  // block table size (grown from the DOS limit for 70 sessions)
constexpr uint8_t kOwnerGlobal = 255;

void* t_malloc(size_t size, const char* name);
void t_free(void* block);
void t_allfree(int tid);
int t_settaskid(void* block, int tid);
void* t_realloc(void* block, size_t size);
void t_freeheld();               // frees the held-back records of killed tasks
void t_memreset();               // all entries free
void memlist(uint32_t options);  // MEM listing to the current output
int mem_blocks_used();

}  // namespace velmora
