#pragma once
// A ParallelFor over native threads, for programs built natively (the command-line tool, tests,
// benchmarks). Not part of the wasm build. Each call starts its threads and joins them before it
// returns: nothing outlives the call.

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "mirvane/parallel.h"

namespace mirvane::native {

// Runs the tasks on up to `threads` threads (the calling one included); 0 means one per core.
inline ParallelFor threadsFor(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return [threads](int64_t count, const std::function<void(int64_t)>& task) {
    const int64_t helpers = std::min<int64_t>(threads, count) - 1;
    if (helpers <= 0) return runInOrder(count, task);
    std::atomic<int64_t> next{0};
    auto work = [&] {
      for (int64_t i = next++; i < count; i = next++) task(i);
    };
    std::vector<std::thread> started;
    started.reserve(static_cast<size_t>(helpers));
    for (int64_t t = 0; t < helpers; ++t) {
      try {
        started.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: the ones running take the rest
      }
    }
    work();
    for (std::thread& t : started) t.join();
  };
}

}  // namespace mirvane::native
