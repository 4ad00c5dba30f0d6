// Coroutine stacks and the register switch under the task kernel. Stacks come from mmap with a
// guard page below them, so an overflow faults instead of overwriting other memory.
#pragma once

#include <cstddef>

namespace velmora::platform {

struct coro_stack_t {
  char* base = nullptr;  // lowest usable byte (just above the guard page)
  size_t size = 0;       // usable bytes
};

constexpr size_t kTaskStackSize = 256 * 1024;
constexpr unsigned char kStackFill = 0xAA;

// Takes a stack from the pool or maps a new one; every byte is kStackFill.
bool stack_alloc(coro_stack_t& out);
// Returns a stack to the pool; `used` is how many bytes from the top may have been touched.
void stack_release(const coro_stack_t& s, size_t used);
// Bytes untouched (still kStackFill) counted from the lowest byte up.
size_t stack_untouched(const coro_stack_t& s);
bool in_guard_page(const void* addr);

// A saved register context: the stack pointer of a switched-out coroutine, and what the address
// sanitizer must be told about its stack when it is resumed.
struct coro_context_t {
  void* sp = nullptr;
  const void* stack_bottom = nullptr;  // the stack it runs on; learnt at its first switch
  size_t stack_size = 0;               // when not made by context_make (the thread's own)
  void* fake_stack = nullptr;          // the sanitizer's frames of this context while away
  void (*entry)(void*) = nullptr;
  void* arg = nullptr;
};

// Prepares `ctx` so that the first switch to it calls entry(arg) on the stack `s`.
// `entry` must never return. `ctx` must stay where it is until the coroutine has ended.
void context_make(coro_context_t& ctx, const coro_stack_t& s, void (*entry)(void*), void* arg);
// Saves the running context in `from` and resumes `to`.
void context_switch(coro_context_t& from, const coro_context_t& to);
// Leaves a coroutine that is never resumed again (its stack may be reused) for `to`.
[[noreturn]] void context_exit(const coro_context_t& to);

}  // namespace velmora::platform
