#pragma once
// How a caller lends the core its threads. The core starts none (it also runs in a single-threaded
// wasm module), and no result depends on how the work was spread.

#include <cstdint>
#include <functional>

namespace mirvane {

// Calls task(i) exactly once for every i in [0, count), in any order and on any threads, and
// returns when every call has returned. Tasks never throw.
using ParallelFor = std::function<void(int64_t count, const std::function<void(int64_t)>& task)>;

// Every task in order on the calling thread: the default wherever a ParallelFor is taken.
inline void runInOrder(int64_t count, const std::function<void(int64_t)>& task) {
  for (int64_t i = 0; i < count; ++i) task(i);
}

}  // namespace mirvane
