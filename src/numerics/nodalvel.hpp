// Velocities at the nodes and levels from the side and element velocities.
#pragma once

namespace korvel {

// Recomputes uu_node, vv_node and vertical_velocity (nvrt, npa) from su2, sv2 and we after the
// levels have changed. indvel < 1: every element first reconstructs its own node velocities
// (u_elem_node, v_elem_node, clamped to the velocity limits) and a wet node takes their plain
// mean over its wet elements; indvel >= 1: a wet node takes the mean of the velocities of the
// sides that meet at it, weighted by inverse side length (at a flow-boundary node only its
// boundary sides). In both, the vertical velocity is the area-weighted mean of we over the
// node's elements. Ball sums run in ball order, so the results do not depend on the number of
// processes; ghost nodes then receive their owners' values (exchange_p3d_3, collective).
// Dry nodes and levels below a node's bottom hold 0. Stops with "Isolated wet node (8):",
// "nodalvel: Isolated open bnd node:" or "nodalvel: fail to allocate".
void nodalvel();

}  // namespace korvel
