// Putting the process-wide model state back between in-process tests.
//
// Fixtures that build grids, levels and fields in the process-wide state groups call one of
// these from TearDown, so that the next test starts from the empty state of a fresh process:
//
//   void SetUp() override { saved_ = param; ... }
//   void TearDown() override { close_unit(...); korvel::test::reset_model_state(saved_); }
#pragma once

#include "state/settings.hpp"

namespace korvel::test {

// Every model-state group back to its empty default: the whole-grid and subdomain tables,
// vertical grid, levels, geometry, fields, work arrays, mixing, nudging, forcing, boundary,
// structure, station, kriging, source and WENO tables, the step and run counters, the running
// maxima and the start-up scratch. Left alone: the settings `param`, the parallel context
// `par`, the exchange tables `msgp` (their datatypes are freed by msgp_release), and open
// units and series files, which each fixture closes itself before.
void reset_model_state();

// The same, and the settings back to `saved` (what the fixture's SetUp found).
void reset_model_state(const Settings& saved);

}  // namespace korvel::test
