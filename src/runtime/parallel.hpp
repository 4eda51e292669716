// Process runtime: start-up, shut-down, barrier and the round-robin token.
#pragma once

namespace korvel {

void parallel_init(int* argc = nullptr, char*** argv = nullptr);
void parallel_finalize();
void parallel_barrier();
// Token ring that runs a stretch of code process by process in rank order:
// rrsync(1) section rrsync(-1); rrsync(k > 1) ends cycle k-1 and opens cycle k.
void parallel_rrsync(int k);

}  // namespace korvel
