// Tracer-module table and global output switches of the parameter phase.
#pragma once

namespace korvel {

// Module counts, names and global index ranges; ntracers; their run-log lines.
void setup_tracer_modules();
// ic_ + module name of every module with tracers; T and S must agree.
void read_ic_keys();
// inu_ + module name of every module with tracers, each in 0..2.
void read_tracer_nudging_keys();
// Output names and nout_avail; the run-log line.
void setup_output_table();
// The switch of every defined output, each 0 or 1.
void read_output_switches();

}  // namespace korvel
