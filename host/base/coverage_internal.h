// What the two halves of coverage capture share: the records' text for the
// journal and the manifest, and the machine they read.
#pragma once

#include <cstdint>
#include <string>

#include "host/base/coverage.h"

// The machine frame counter, 0 while no machine is attached.
int32_t coverage_frame();
// The game's short name, "unknown" while none is attached.
const char* coverage_game_name();
// One site object.
void coverage_append_site(std::string* out, const CoverageSite& record);
// The manifest's lists: sites, WRAM routines and the cost part (from
// "\"dropped_cost_samples\":" to its closing "],").
void coverage_append_sites(std::string* out);
void coverage_append_routines(std::string* out);
void coverage_append_costs(std::string* out);
// The identity header of a journal row ("discovery") or the manifest
// ("coverage").
void coverage_append_header(std::string* out, const char* schema, const char* name);
// A journal row that could not be written.
void coverage_count_row_failure();
// Forgets the records (for tests).
void coverage_records_reset();
