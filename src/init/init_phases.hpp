// The phases of the initialisation after the parameters and the grid, in the order in which
// model_init calls them. Each phase is one routine group; model_init tests the condition under
// which a phase runs, the phase itself only its own inner conditions.
#pragma once

namespace korvel {

// Phase 5: request and status arrays of the exchanges; allocation of the model state.
void init_allocate_state();
// Phase 6 (consv_check /= 0): element flux-region flags from "fluxflag.prop".
void init_flux_regions();
// Phase 7: initial fills of the allocated state and the validity limits.
void init_fill_state();
// Phase 8 (itr_met = 4): WENO boundary marks, quadrature points and stencils.
void init_weno();
// Phase 10: vertical grid at start-up (first z level; per-node levels of "vgrid.in").
void init_vgrid_nodes();
// Phase 11: side lengths, local frames, element and quadrilateral geometry checks.
void init_geometry();
// Phase 12: "bctides.in", tidal constituents, boundary types and boundary series files.
void init_open_boundaries();
// Phase 13 (ihydraulics /= 0): "hydraulics.in" and the structure exchange set-up.
void init_hydraulics();
// Phase 14 (if_source = 1): "source_sink.in".
void init_sources();
// Phase 16: the other sides of the two elements of every resident interior side.
void init_side_neighbours();
// Phase 18: node and element property files, Coriolis factors and "coriolis.out".
void init_property_files();
// Phase 19: turbulence closure set-up.
void init_turbulence();
// Phase 20: "krvel.gr3", nudging factors, vegetation fields, "tvd.prop".
void init_nudging_and_flags();
// Phase 20, first: the kriging flags of the elements (krig_flag_e) from inter_mom, or from
// "krvel.gr3" when inter_mom = -1.
void init_kriging_flags();
// Phase 21 (iout_sta /= 0): stations and their output files.
void init_stations();
// Phase 22: message datatype of a backtracking path and the queue size.
void init_backtrack_paths();
// Phase 23: kriging set-up and matrices.
void init_kriging();
// Phase 25: cold start (run on every start; a hot start overwrites what it holds).
void init_cold_start();
// Phase 25, cold start only: the initial wind and surface-flux series.
void init_wind_series();
// Phase 26 (ihot /= 0): hot start from "hotstart.nc"; sets iths when ihot = 2.
void init_hot_start(int& iths);
// Phase 27: tracer nudging series "_nu.nc" of every module with inu = 2.
void init_tracer_nudging_series();
// Phase 28: open-boundary time series by boundary type.
void init_boundary_series();
// Phase 29 (if_source = 1): "vsource.th", "msource.th", "vsink.th".
void init_source_series();
// Phase 30 (ihydraulics /= 0): the series files of the structures (when there are any).
void init_structure_series();
// Phase 31: eta1 and eta_init from eta2.
void init_eta_copies();
// Phase 32: ifile, the first output file and the per-process numbering file.
void init_outputs();
// Phase 34: initial depths, levels, node velocities, density, surface fluxes.
void init_diagnostic_state(int iths);
// Phase 34, ihot = 2: the base of the boundary elevation ramp and, with the heat budget, the
// surface fluxes of the current forcing interval from "hotstart.nc", when it holds them.
void init_restart_continuation();
// Phase 36: release of the scratch arrays of the initialisation.
void init_release_scratch();

}  // namespace korvel
