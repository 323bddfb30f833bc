// The module's operator new and delete.
//
// Small allocations (strings, vectors) go through operator new. Built without exceptions,
// libc++'s operator new returns null when memory runs out, and the caller then writes through
// it: silent corruption of low memory. Here, when malloc fails, small blocks come from an
// emergency arena of their own, so that a call failing for want of memory can still build its
// message and unwind, while the big buffers (all malloc'd and checked) fail cleanly. The arena
// starts over once every block in it is freed. Only when the arena is used up too does an
// allocation trap, which at least stops the module instead of corrupting it.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
constexpr size_t kArenaBytes = size_t{256} << 10;
alignas(16) unsigned char arena[kArenaBytes];
size_t arenaUsed = 0;
size_t arenaLive = 0;

void* allocateOrTrap(size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  const size_t rounded = n == 0 ? 16 : (n + 15) & ~size_t{15};
  if (rounded < n || rounded > kArenaBytes - arenaUsed) __builtin_trap();
  void* p = arena + arenaUsed;
  arenaUsed += rounded;
  ++arenaLive;
  return p;
}

void release(void* p) {
  auto* c = static_cast<unsigned char*>(p);
  if (c < arena || c >= arena + kArenaBytes) {
    std::free(p);
  } else if (--arenaLive == 0) {
    arenaUsed = 0;
  }
}
}  // namespace

void* operator new(size_t n) {
  return allocateOrTrap(n);
}
void* operator new[](size_t n) {
  return allocateOrTrap(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocateOrTrap(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocateOrTrap(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}
