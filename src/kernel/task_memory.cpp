// Task memory: a table of every tagged block with its owner, freed per task at the kill.
#include "kernel/task_memory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/current.h"
#include "kernel/kernel_internal.h"
#include "kernel/output.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace velmora {

namespace {

// Records every block handed out by t_malloc in a table of fixed size, with its size, a short name
// and an owning task, so that a killed task's memory can be released without its help. t_free,
// t_settaskid and t_realloc find the entry by address and refuse pointers the table does not know.
// t_allfree_holding releases everything one task owns, but can park one block, the task's record,
// in a held list that t_freeheld empties later. A null address marks a free slot.
struct block_t {
  void* addr = nullptr;
  uint32_t size = 0;
  char name[5] = {};
  uint8_t owner = kOwnerGlobal;
};

// Records of killed tasks, freed when the main loop has control. One task may kill several
// in one turn, each of them a different slot, so the list never needs more than the slots.
constexpr int kMaxHeld = kMaxTasks;

struct mem_t {
  std::vector<block_t> tab = std::vector<block_t>(kMemBlocks);
  std::array<void*, kMaxHeld> held{};
  int nheld = 0;
  int used = 0;
};

mem_t& m() {
  static mem_t s;
  return s;
}

// Matches the start address only; a pointer into the middle of a block gives -1.
int find(const void* p) {
  auto& t = m().tab;
  for (int i = 0; i < int(t.size()); ++i)
    if (t[i].addr == p) return i;
  return -1;
}

// Releases no memory: the caller must have freed the block or stored its address elsewhere, since
// the table forgets it here. Each call lowers the used count by one.
void clear_entry(block_t& b) {
  b.addr = nullptr;
  b.size = 0;
  b.name[0] = 0;
  b.owner = kOwnerGlobal;
  m().used--;
}

}  // namespace

void* t_malloc(size_t size, const char* name) {
  auto& s = m();
  int slot = -1;
  for (int i = 0; i < int(s.tab.size()); ++i) {
    if (!s.tab[i].addr) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    trace(kTraceTaskEnd, "t_malloc", "%s blk full", name);
    return nullptr;
  }
  // Asks for at least one byte, so a request of size 0 still gets a real address; the table keeps
  // the size as 0.
  void* p = calloc(1, size ? size : 1);
  if (!p) {
    trace(kTraceTaskEnd, "t_malloc", "%s fail %ld Bytes", name, long(size));
    return nullptr;
  }
  block_t& b = s.tab[slot];
  b.addr = p;
  b.size = uint32_t(size);
  // Five bytes hold four characters and the end mark, so "buffer" is stored as "buff".
  snprintf(b.name, sizeof b.name, "%s", name);
  int tid = t_tid();
  // A leading '*' makes the block global instead of the caller's, so the caller's end does not
  // free it.
  b.owner = (name[0] == '*' || tid < 0) ? kOwnerGlobal : uint8_t(tid);
  s.used++;
  return p;
}

void t_free(void* block) {
  if (!block) {
    trace(kTraceError, "t_free", "blk NULL pointer");
    return;
  }
  // A block already freed has left the table, so a second call is traced instead of reaching free,
  // unless the address was handed out again meanwhile.
  int i = find(block);
  if (i < 0) {
    trace(kTraceError, "t_free", "%p no alloc", block);
    return;
  }
  free(block);
  clear_entry(m().tab[i]);
}

int t_settaskid(void* block, int tid) {
  if (!block) {
    trace(kTraceError, "t_settaskid", "blk NULL pointer");
    return 0;
  }
  int i = find(block);
  if (i < 0) {
    trace(kTraceError, "t_settaskid", "%p no alloc", block);
    return 0;
  }
  // From now on the block is freed with the task `tid`, not with the one that allocated it.
  m().tab[i].owner = uint8_t(tid);
  return 1;
}

void* t_realloc(void* block, size_t size) {
  int i = find(block);
  if (i < 0) {
    trace(kTraceTaskEnd, "realloc", "%p no alloc", block);
    return nullptr;
  }
  block_t& b = m().tab[i];
  void* p = realloc(block, size ? size : 1);
  // A failed realloc leaves the old block valid, and the entry still describes it.
  if (!p) {
    trace(kTraceTaskEnd, "realloc", "%s fail %u Bytes", b.name, unsigned(size));
    return nullptr;
  }
  // Needs the old size, so it runs before b.size is updated. Growing from 10 to 16 bytes clears
  // bytes 10 to 15, which keeps new memory zeroed as in t_malloc.
  if (size > b.size) memset(static_cast<char*>(p) + b.size, 0, size - b.size);
  b.addr = p;
  b.size = uint32_t(size);
  return p;
}

void t_allfree_holding(int tid, void* held) {
  auto& s = m();
  for (auto& b : s.tab) {
    // An empty name marks a cleared slot.
    if (b.owner != tid || b.name[0] == 0) continue;
    if (!b.addr) {
      trace(kTraceError, "t_allfree", "NULL %d %.*s \"%s\"", tid, int(t_name(tid).size()),
            t_name(tid).data(), b.name);
    } else if (b.addr == held) {
      if (s.nheld == kMaxHeld) {
        // Dropped rather than freed under a killer that may still look at it.
        trace(kTraceError, "t_allfree", "nextfree busy");
      } else {
        // The entry is cleared below although the block still exists; after that only the held
        // list knows it.
        s.held[size_t(s.nheld++)] = held;
      }
    } else {
      free(b.addr);
    }
    clear_entry(b);
  }
}

void t_allfree(int tid) {
  const current_t& c = current();
  // A task that frees its own memory is still running on its record, so that record is held back;
  // for another task nothing is held.
  t_allfree_holding(tid, c.task && c.task->tid == tid ? c.task : nullptr);
}

void t_freeheld() {
  auto& s = m();
  while (s.nheld > 0) {
    free(s.held[size_t(--s.nheld)]);
    s.held[size_t(s.nheld)] = nullptr;
  }
}

void t_memreset() {
  auto& s = m();
  // Whoever held these blocks is gone (a fresh start, or a test's abandoned tasks).
  t_freeheld();
  for (auto& b : s.tab) {
    // Empty slots pass null, which free ignores.
    free(b.addr);
    b = block_t{};
  }
  s.used = 0;
}

int mem_blocks_used() { return m().used; }

void memlist(uint32_t options) {
  auto& s = m();
  std::vector<int> order;
  for (int i = 0; i < int(s.tab.size()); ++i)
    if (s.tab[i].addr) order.push_back(i);
  // One bit per letter, A being bit 0 and S bit 18. If several are set, the first in the order S,
  // A, T, N decides; with none the list stays in slot order.
  auto opt = [&](char c) { return (options >> (c - 'A')) & 1; };
  auto addr_text = [&](int i) {
    char buf[20];
    snprintf(buf, sizeof buf, "%08lX", (unsigned long)(uintptr_t(s.tab[i].addr) & 0xffffffffu));
    return std::string(buf);
  };
  if (opt('S')) {
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return s.tab[a].size < s.tab[b].size; });
  } else if (opt('A')) {
    // The texts are the low 32 bits as eight hex digits; with equal width, text order is numeric
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return addr_text(a) < addr_text(b); });
  } else if (opt('T')) {
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return s.tab[a].owner < s.tab[b].owner; });
  } else if (opt('N')) {
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return strcmp(s.tab[a].name, s.tab[b].name) < 0; });
  }
  putf("Blk  Size Address  Task Name\n");
  for (int i : order) {
    const block_t& b = s.tab[i];
    putf("%3d %5u %s%5d %s\n", i, unsigned(b.size), addr_text(i).c_str(), int(b.owner), b.name);
  }
}

}  // namespace velmora
