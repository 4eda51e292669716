// Dynamic fields and tracers: elevation, velocities at sides, elements and nodes, density,
// bed deformation, the tracers with their sources, fluxes and transport switches, and the
// validity limits of temperature and salinity.
//
//   struct ModelFields, instance `fld`:
//     eta1, eta2, eta_init, we, su2, sv2, u_elem_node, v_elem_node, uu_node, vv_node,
//     vertical_velocity, water_density, density_elem, density_mean_elem,
//     bed_deform, bed_deform_old, bed_deform_now,
//     tr_el, tr_nd0, tr_nd, tr_body_source, tr_surface_flux, tr_bottom_flux, vface_flux,
//     tr_settling_vel, tr_settling_flag, itvd_e, iflux_e, max_flux_region,
//     valid_tmin, valid_tmax, valid_smin, valid_smax
//
// Created by init_allocate_state (value-initialised); the limits are set by init_fill_state.
// Tracer values are in the tracer's own unit (temperature degC, salinity PSU); the tracer
// arrays hold the tracers first, except `vface_flux`, whose levels come first.
// Side velocities `su2`, `sv2` are components along the first two axes of `pframe` of the
// side's first node.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct ModelFields {
  // Elevation (npa).
  Array1<double> eta1;              // elevation at the start of the elevation solve [m]
  Array1<double> eta2;              // surface elevation at nodes [m]
  Array1<double> eta_init;          // elevation at the end of the initialisation [m]

  // Velocities.
  Array2<double> we;                // (nvrt, nea) vertical velocity at element levels [m s-1]
  Array2<double> su2;               // (nvrt, nsa) side velocity, x component [m s-1]
  Array2<double> sv2;               // (nvrt, nsa) side velocity, y component [m s-1]
  // (4, nvrt, nea) element-wise node velocity, x and y components: position, level, element
  // [m s-1]
  Array3<double> u_elem_node;
  Array3<double> v_elem_node;
  Array2<double> uu_node;           // (nvrt, npa) node velocity, x component [m s-1]
  Array2<double> vv_node;           // (nvrt, npa) node velocity, y component [m s-1]
  Array2<double> vertical_velocity; // (nvrt, npa) vertical velocity at node levels [m s-1]

  // Density.
  Array2<double> water_density;     // (nvrt, npa) water density at node levels [kg m-3]
  Array2<double> density_elem;      // (nvrt, nea) water density at element levels [kg m-3]
  // (nvrt, nea) mean density profile at element levels [kg m-3]
  Array2<double> density_mean_elem;

  // Bed deformation (npa).
  Array1<double> bed_deform;        // total bed deformation from "bdef.gr3" [m]
  Array1<double> bed_deform_old;    // bed deformation reached at the previous step [m]
  Array1<double> bed_deform_now;    // bed deformation at the current step [m]

  // Tracers.
  // (ntracers, nvrt, nea2) tracers at element levels, both ghost tiers [tracer unit]
  Array3<double> tr_el;
  // (ntracers, nvrt, npa) initial tracers and current tracers at node levels [tracer unit]
  Array3<double> tr_nd0;
  Array3<double> tr_nd;
  // (ntracers, nvrt, nea) body source of each tracer at element levels [tracer unit s-1]
  Array3<double> tr_body_source;
  // (ntracers, nea) surface and bottom flux of each tracer [tracer unit m s-1]
  Array2<double> tr_surface_flux;
  Array2<double> tr_bottom_flux;
  // (nvrt, ntracers, nea) vertical advective flux through the element level faces
  // [tracer unit m3 s-1]
  Array3<double> vface_flux;
  // (ntracers, nvrt, nea) settling velocity of each tracer (zero in this system) [m s-1]
  Array3<double> tr_settling_vel;
  // (ntracers) settling switch of each tracer (zero in this system) [nondim]
  Array1<int> tr_settling_flag;
  Array1<int> itvd_e;               // (nea) per-element TVD switch from "tvd.prop" [nondim]
  // (nea) flux region of each element from "fluxflag.prop", -1 or more (consv_check /= 0; the
  // flux-region phase creates it) [nondim]
  Array1<int> iflux_e;
  int max_flux_region = 0;          // largest flux region of the whole grid [nondim]

  // Validity limits of temperature and salinity (constant for the run; the limits are valid).
  double valid_tmin = 0.0;          // lowest valid temperature [degC]
  double valid_tmax = 0.0;          // highest valid temperature [degC]
  double valid_smin = 0.0;          // lowest valid salinity [PSU]
  double valid_smax = 0.0;          // highest valid salinity [PSU]
};

extern ModelFields fld;

}  // namespace korvel
