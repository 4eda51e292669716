// The phases of one time step, in the order model_step runs them. model_step tests each
// phase's switch; a phase that is not built yet is an empty routine in step_phases_stubs.cpp
// and writes nothing.
#pragma once

namespace korvel {

struct Settings;
struct StepState;

// Entry of a step: creates the step-scoped arrays of stp at the first step and resets them.
void enter_step_data();

void step_ramps();                    // 1: ramp factors
void step_bed_deform_fraction();      // 2: part of the bed deformation reached at this step
void step_tide_potential();           // 3: equilibrium tidal potential at the nodes
void step_atmosphere();               // 4
void step_wind_stress();              // 5
void step_tracer_nudging_inputs();    // 6
void step_hydraulics();               // 7
void step_boundary_text_series();     // 8
void step_boundary_nc_series();       // 8
void step_source_series();            // 10
// The last part of phase 10: the source flows of the element layers (stp.source_layer_flow and
// the tracers it carries) from the net element sources and their concentrations. Collective.
void source_layer_flows();
void step_flow_bc();                  // 11
void step_bottom_drag();              // 12
void step_turbulence();               // 13
void step_horizontal_viscosity();     // 14
void step_backtracking();             // 15 (iupwind_mom = 0)
void step_eulerian_advection();       // 15 (iupwind_mom /= 0)
void step_elad_correction();          // 15, end of step_backtracking (inter_mom /= 0)
void step_elad_sweep(int sweep);      // one of its 15 sweeps, with its "ELAD" line
void step_first_preparation();        // 16
void step_baroclinic_force();         // 17
void step_second_preparation();       // 18
void step_elevation_solve();          // 19
void step_momentum();                 // 20
void step_nudging();                  // 21
void step_vertical_velocity();        // 22
void step_btrack_test_tracer();       // 23
// The flow of the backtracking test (15 and 23): no elevation, the solid-body rotation of one
// turn in 3000 s on every side and node, no vertical velocity.
void impose_btrack_test_rotation();
void step_tracer_transport();         // 24
void step_tracer_end();               // 25
void step_depth_update();             // 26: node, side and element depths from the bed
void step_budgets_and_density();      // 28
// 29: the mean density profile at element levels (ibcc_mean = 1, or a cold start with the
// temperature from a profile), else 0; read by the baroclinic force of the next step.
void step_mean_density();
void step_global_output();            // 30: records every nspool steps, next file every ihfskip
void step_station_output();           // 31
void step_restart_files();            // 32

// The four ramp factors for model time t (seconds) and the settings p, into s.
void compute_ramps(const Settings& p, double t, StepState& s);

}  // namespace korvel
