#include "host/base/coverage.h"

namespace {
uint64_t g_row_sequence = 0;
}  // namespace

int coverage_enabled() { return 0; }
void coverage_note_cpu_cost(uint32_t, uint8_t, uint8_t, uint32_t) {}
int coverage_note_fallback(uint32_t, uint32_t, uint8_t, uint8_t, int) { return -1; }
CoverageSite* coverage_site(int) { return nullptr; }
uint64_t coverage_next_sequence() { return ++g_row_sequence; }
void coverage_note_ram_routine(uint32_t, uint32_t, uint8_t) {}
void coverage_journal_row(const CoverageSite*) {}
void coverage_flush_journal() {}
void coverage_checkpoint(const char*) {}
