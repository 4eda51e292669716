// The phases of one time step, in the order model_step runs them, each with a line on what it
// computes; a setting in brackets is the one under which the phase does its work.
#pragma once

namespace korvel {

struct Settings;
struct StepState;

// Entry of a step: creates the step-scoped arrays of stp at the first step and resets them.
void enter_step_data();

void step_ramps();                  // ramp factors of tide, baroclinic force, wind and sources
void step_bed_deform_fraction();    // part of the bed deformation reached at this step
void step_tide_potential();         // equilibrium tidal potential at the nodes
void step_atmosphere();             // wind and air fields at the nodes (nws > 0)
void step_wind_stress();            // wind stress on the surface from the wind
void step_tracer_nudging_inputs();  // records of the tracer nudging series
void step_hydraulics();             // flows through the hydraulic structures (ihydraulics /= 0)
void step_boundary_text_series();   // open-boundary text series ("elev.th", "flux.th", ...)
void step_boundary_nc_series();     // open-boundary netCDF series ("elev2D.th.nc", ...)
void step_source_series();          // point sources and sinks (if_source = 1)
// The last part of the source series: the source flows of the element layers
// (stp.source_layer_flow and the tracers it carries) from the net element sources and their
// concentrations. Collective.
void source_layer_flows();
// The flow that resident node i's share of the point sources gives each unit of area of the
// wet elements around the node (source_layer_flow sums it over an element's nodes) [m s-1].
double source_node_flow(int i);
void step_flow_bc();                // velocities of the open-boundary sides
void step_bottom_drag();            // bottom drag coefficients (bfric 1 or -1)
void step_turbulence();             // vertical viscosity and diffusivity (itur 2 or 3)
void step_horizontal_viscosity();   // horizontal-viscosity tendency of the side velocities
void step_backtracking();           // momentum advection by backtracking (iupwind_mom = 0)
void step_eulerian_advection();     // Eulerian momentum advection (iupwind_mom /= 0)
void step_elad_correction();        // end of step_backtracking: the 15 ELAD sweeps (inter_mom /= 0)
void step_elad_sweep(int sweep);    // one ELAD sweep, with its "ELAD" line
void step_first_preparation();      // boundary elevations, side depths and implicit friction
void step_baroclinic_force();       // density-gradient force of every element layer (ibcc = 0)
void step_second_preparation();     // explicit terms of the elevation system
void step_elevation_solve();        // assembly and solve of the elevation system
void step_momentum();               // side velocities of every level
void step_nudging();                // relaxation of elevation and velocity (inu_elev, inu_uv)
void step_vertical_velocity();      // vertical velocity of every element column
void step_btrack_test_tracer();     // tracer of the backtracking test (ibtrack_test = 1)
// The flow of the backtracking test: no elevation, the solid-body rotation of one turn in
// 3000 s on every side and node, no vertical velocity.
void impose_btrack_test_rotation();
void step_tracer_transport();       // tracers and their corrections (ibcc = 0 or itransport = 1)
// The run moves tracers: ibcc = 0 or itransport = 1.
bool tracers_transported();
void step_tracer_end();             // closing line of the tracer phase, written every step
void step_depth_update();           // node, side and element depths follow the bed
// (then the levels update and the node velocities: levels0 or levels1, nodalvel)
void step_budgets_and_density();    // depth-averaged velocity, maxima, budgets, density
// The mean density profile at element levels (ibcc_mean = 1, or a cold start with the
// temperature from a profile), else 0; read by the baroclinic force of the next step.
void step_mean_density();
void step_global_output();          // output records every nspool steps, next file every ihfskip
void step_station_output();         // station series (iout_sta /= 0)
void step_restart_files();          // restart files every hotout_write steps (hotout = 1)

// The four ramp factors for model time t (seconds) and the settings p, into s.
void compute_ramps(const Settings& p, double t, StepState& s);

}  // namespace korvel
