// Coroutine stacks from mmap with a guard page, kept in a pool so that a task start does not
// map and fill a new stack every time.
#include "platform/context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#endif
#if defined(VELMORA_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define VELMORA_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define VELMORA_NO_ASAN
#endif

namespace velmora::platform {

namespace {

struct pooled_t {
  coro_stack_t stack;
  size_t dirty;  // bytes from the top that may no longer hold the fill pattern
};

struct state_t {
  std::vector<pooled_t> pool;
  std::vector<coro_stack_t> mapped;  // every stack ever mapped, for the guard-page test
};
state_t& st() {
  static state_t s;
  return s;
}

size_t page_size() {
  static size_t p = size_t(sysconf(_SC_PAGESIZE));
  return p;
}

}  // namespace

bool stack_alloc(coro_stack_t& out) {
  auto& s = st();
  if (!s.pool.empty()) {
    pooled_t p = s.pool.back();
    s.pool.pop_back();
#if defined(VELMORA_ASAN)
    // The last owner ended with its frames still marked: the new one starts clean.
    ASAN_UNPOISON_MEMORY_REGION(p.stack.base, p.stack.size);
#endif
    // Refill only what the last owner may have touched.
    size_t n = p.dirty > p.stack.size ? p.stack.size : p.dirty;
    memset(p.stack.base + p.stack.size - n, kStackFill, n);
    out = p.stack;
    return true;
  }
  size_t guard = page_size();
  size_t total = kTaskStackSize + guard;
  void* m =
      mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (m == MAP_FAILED) return false;
  if (mprotect(m, guard, PROT_NONE) != 0) {
    munmap(m, total);
    return false;
  }
  coro_stack_t cs{static_cast<char*>(m) + guard, kTaskStackSize};
  memset(cs.base, kStackFill, cs.size);
#if defined(VELMORA_ASAN)
  // A task stack is live memory like the thread's own: what only a waiting task's frames
  // point to is not leaked.
  __lsan_register_root_region(cs.base, cs.size);
#endif
  s.mapped.push_back(cs);
  out = cs;
  return true;
}

void stack_release(const coro_stack_t& cs, size_t used) {
  if (!cs.base) return;
  // A little more than measured: the switch frame sits below the deepest fill-pattern hit.
  st().pool.push_back({cs, used + 256});
}

#if defined(VELMORA_ASAN)
// The stack of a waiting task holds the sanitizer's marks around its frames; counting reads
// past them on purpose, word by word, without the checked memcmp.
VELMORA_NO_ASAN size_t stack_untouched(const coro_stack_t& cs) {
  constexpr uint64_t kWord = 0x0101010101010101ull * kStackFill;
  size_t n = 0;
  while (n + 8 <= cs.size && *reinterpret_cast<const volatile uint64_t*>(cs.base + n) == kWord)
    n += 8;
  while (n < cs.size && static_cast<unsigned char>(cs.base[n]) == kStackFill) ++n;
  return n;
}
#else
size_t stack_untouched(const coro_stack_t& cs) {
  static const auto pattern = [] {
    std::array<unsigned char, 256> p;
    p.fill(kStackFill);
    return p;
  }();
  size_t n = 0;
  // Blocks first (memcmp is vectorised), then the bytes of the first block that differs.
  while (n + pattern.size() <= cs.size && memcmp(cs.base + n, pattern.data(), pattern.size()) == 0)
    n += pattern.size();
  while (n < cs.size && static_cast<unsigned char>(cs.base[n]) == kStackFill) ++n;
  return n;
}
#endif

bool in_guard_page(const void* addr) {
  auto a = reinterpret_cast<uintptr_t>(addr);
  for (const auto& cs : st().mapped) {
    auto b = reinterpret_cast<uintptr_t>(cs.base);
    if (a < b && a >= b - page_size()) return true;
  }
  return false;
}

// The address sanitizer follows the switches between stacks: before a switch it learns the
// stack it goes to and keeps the frames of the one it leaves; after it, the resumed side
// tells it so and learns the bounds of the stack it came from (the thread's own stack has
// no known bounds until it first switches away).
namespace {

coro_context_t* g_switching_from = nullptr;

void before_switch(coro_context_t* from, const coro_context_t& to) {
  g_switching_from = from;
#if defined(VELMORA_ASAN)
  __sanitizer_start_switch_fiber(from ? &from->fake_stack : nullptr, to.stack_bottom,
                                 to.stack_size);
#else
  (void)to;
#endif
}

void after_switch(void* fake_stack) {
#if defined(VELMORA_ASAN)
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
  if (coro_context_t* from = g_switching_from; from && !from->stack_bottom) {
    from->stack_bottom = bottom;
    from->stack_size = size;
  }
#else
  (void)fake_stack;
#endif
  g_switching_from = nullptr;
}

// First frame of every coroutine.
[[noreturn]] void coro_start(void* p) {
  after_switch(nullptr);
  auto* ctx = static_cast<coro_context_t*>(p);
  ctx->entry(ctx->arg);
  abort();
}

}  // namespace

#if defined(__x86_64__)

extern "C" void velmora_context_switch(void** save_sp, void* new_sp);
extern "C" void velmora_context_start();

void context_make(coro_context_t& ctx, const coro_stack_t& s, void (*entry)(void*), void* arg) {
  ctx.stack_bottom = s.base;
  ctx.stack_size = s.size;
  ctx.fake_stack = nullptr;
  ctx.entry = entry;
  ctx.arg = arg;
  // Frame popped by the first switch: control words, r15 r14 r13 r12 rbx rbp, return address.
  // The top is 16-byte aligned so that the start routine calls the entry with an aligned stack.
  auto top = reinterpret_cast<uintptr_t>(s.base + s.size) & ~uintptr_t(15);
  auto* f = reinterpret_cast<uint64_t*>(top) - 8;
  uint32_t mxcsr;
  uint16_t fpucw;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(fpucw));
  f[0] = uint64_t(mxcsr) | (uint64_t(fpucw) << 32);
  f[1] = 0;                                        // r15
  f[2] = 0;                                        // r14
  f[3] = reinterpret_cast<uint64_t>(&ctx);         // r13
  f[4] = reinterpret_cast<uint64_t>(&coro_start);  // r12
  f[5] = 0;                                        // rbx
  f[6] = 0;                                        // rbp
  f[7] = reinterpret_cast<uint64_t>(&velmora_context_start);
  ctx.sp = f;
}

void context_switch(coro_context_t& from, const coro_context_t& to) {
  before_switch(&from, to);
  velmora_context_switch(&from.sp, to.sp);
  after_switch(from.fake_stack);
}

void context_exit(const coro_context_t& to) {
  // Not a local: once the sanitizer is told that this coroutine ends, its frames are gone.
  static void* discard = nullptr;
  before_switch(nullptr, to);
  velmora_context_switch(&discard, to.sp);
  abort();
}

#else

// Portable fallback: one ucontext per coroutine, kept in the context's pointer.
void context_make(coro_context_t& ctx, const coro_stack_t& s, void (*entry)(void*), void* arg) {
  ctx.stack_bottom = s.base;
  ctx.stack_size = s.size;
  ctx.fake_stack = nullptr;
  ctx.entry = entry;
  ctx.arg = arg;
  auto* uc = new ucontext_t;
  getcontext(uc);
  uc->uc_stack.ss_sp = s.base;
  uc->uc_stack.ss_size = s.size;
  uc->uc_link = nullptr;
  makecontext(uc, reinterpret_cast<void (*)()>(&coro_start), 1, &ctx);
  ctx.sp = uc;
}

void context_switch(coro_context_t& from, const coro_context_t& to) {
  if (!from.sp) from.sp = new ucontext_t;
  before_switch(&from, to);
  swapcontext(static_cast<ucontext_t*>(from.sp), static_cast<ucontext_t*>(to.sp));
  after_switch(from.fake_stack);
}

void context_exit(const coro_context_t& to) {
  before_switch(nullptr, to);
  setcontext(static_cast<const ucontext_t*>(to.sp));
  abort();
}

#endif

}  // namespace velmora::platform
