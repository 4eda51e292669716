// Backtracking of one path: sub-steps (Euler or two-stage midpoint) through the element walk,
// the values at the foot and the kriged velocity there.
#pragma once

namespace korvel {

// Traces one parcel backwards from (x, y, z) in element `elem` (local) at level `level` for
// time_rm seconds in sub-steps of dtb. The arguments are the fields of a travelling bt_type
// record (the element local): start_kind (1 node, 2 side, 3 element), start_gid (messages),
// bnd_flag (1: no kriging at the foot), start_level (not used), adv_mode (0, 1 Euler, 2
// midpoint), the path's frame origin (3) and frame (3 x 3, column-major; ics = 2), dtb [s],
// aux (not used), time_rm and time_rm2 [s] (in/out; time_rm2 = -99 when no partial sub-step is
// pending), the velocity (u, v, w) [m s-1] (in/out), elem, level, (x, y, z) (in/out),
// result (4, out) and `left` (out).
// left = false: the path is finished; (u, v, w), elem, level and (x, y, z) describe the foot
// and result holds the velocity extrema of the foot prism (or, with ibtrack_test = 1, the test
// tracer at the foot and its extrema). left = true: the path stopped in a ghost element at the
// border of the augmented domain; the in/out values say where to continue on its owner.
// Every failure stops the run with its "BTRACK: ..." (or the walk's) message. Allocates
// nothing after the first call with the run's nvrt and kriging-zone size.
void btrack(int start_kind, int start_gid, int bnd_flag, int start_level, int adv_mode,
            const double* origin, const double* frame, double dtb, double aux, double& time_rm,
            double& time_rm2, double& u, double& v, double& w, int& elem, int& level, double& x,
            double& y, double& z, double* result, bool& left);

}  // namespace korvel
