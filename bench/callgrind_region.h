// Marks a benchmark's timed loop for callgrind: the counts are zeroed when
// the loop starts and dumped when it ends, under a name that carries the
// benchmark and the items it processed, so tools/bench_callgrind.py can give
// instructions per item without the set-up around the loop. Google Benchmark
// calls the function several times while it settles the iteration count;
// the last dump of a name is the last call. Outside valgrind the marks cost a
// few instructions; without valgrind's header they are empty.
#pragma once

#include <cstdint>
#include <cstdio>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_CALLGRIND 1
#endif

namespace bench_callgrind {

inline void begin() {
#ifdef BENCH_CALLGRIND
  CALLGRIND_ZERO_STATS;
#endif
}

// `name` is the benchmark's; `items` what this call processed, counted in
// `unit` (one word: "instruction", "frame", "emulated_second"); `instructions`,
// when not 0, the 65816 instructions the bridge interpreted meanwhile.
inline void end([[maybe_unused]] const char* name, [[maybe_unused]] uint64_t items,
                [[maybe_unused]] const char* unit, [[maybe_unused]] uint64_t instructions = 0) {
#ifdef BENCH_CALLGRIND
  char reason[240];
  snprintf(reason, sizeof reason, "bench=%s items=%llu unit=%s instructions=%llu", name,
           static_cast<unsigned long long>(items), unit, static_cast<unsigned long long>(instructions));
  CALLGRIND_DUMP_STATS_AT(reason);
#endif
}

}  // namespace bench_callgrind
