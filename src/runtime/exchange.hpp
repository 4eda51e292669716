// The halo exchange routines: one per exchange kind. Each makes every ghost copy of the
// array's entities equal to its owner's values and every copy of a node or side that several
// processes hold as resident equal to the lowest-ranked holder's, in place, with one message
// per neighbour and direction. With one process each returns at once.
//
// Every array holds the values of one entity side by side (the leading extents), entity after
// entity (the last index), entity 1 first. The Array overloads check the layout against the
// kind (values per entity, and enough entities for the lists) and stop the run on a mismatch;
// the pointer overloads take the first value of such an array as it is.
#pragma once

#include "state/array.hpp"

namespace korvel {

// One value, nine values or one column of nvrt values per entity.
void exchange_e2d(Array<double, 1>& a);
void exchange_e2d(double* a);
void exchange_e2di(Array<int, 1>& a);
void exchange_e2di(int* a);
void exchange_e3dw(Array<double, 2>& a);
void exchange_e3dw(double* a);
void exchange_p2d(Array<double, 1>& a);
void exchange_p2d(double* a);
void exchange_p3dw(Array<double, 2>& a);
void exchange_p3dw(double* a);
void exchange_p2d_9(Array<double, 3>& a);
void exchange_p2d_9(double* a);
void exchange_p2di(Array<int, 1>& a);
void exchange_p2di(int* a);
void exchange_s2d(Array<double, 1>& a);
void exchange_s2d(double* a);
void exchange_s2d_9(Array<double, 2>& a);
void exchange_s2d_9(double* a);
void exchange_s2di(Array<int, 1>& a);
void exchange_s2di(int* a);
void exchange_s3dw(Array<double, 2>& a);
void exchange_s3dw(double* a);

// Two or three arrays of nvrt levels per node or side in one exchange: the messages of all of
// them are posted before the one wait, so they travel in one round and need no copy into a
// packed array. Each array is checked as the one-array form checks it.
void exchange_p3dw(Array<double, 2>& a, Array<double, 2>& b, Array<double, 2>& c);
void exchange_s3dw(Array<double, 2>& a, Array<double, 2>& b);
// One integer per node and one per side in one exchange (the two kinds share the neighbour set).
void exchange_p2di_s2di(Array<int, 1>& nodes, Array<int, 1>& sides);

// Several columns of nvrt levels, all tracers at all levels, and the second ghost tier.
// (a, b, entity) arrays: a x b is the kind's values per entity (s3d_5: 5 x nvrt, s3d_4:
// 4 x nvrt, ..., tracer kinds: ntracers x nvrt). The tracer kinds s3d_tr2, p3d_tr and e3d_tr2
// return at once when there are no tracers; e2di_2t and e3d_2t_tr refresh the ghost
// elements of both tiers (1..nea2).
void exchange_s3d_5(Array<double, 3>& a);
void exchange_s3d_5(double* a);
void exchange_s3d_4(Array<double, 3>& a);
void exchange_s3d_4(double* a);
void exchange_s3d_2(Array<double, 3>& a);
void exchange_s3d_2(double* a);
void exchange_s3d_tr2(Array<double, 3>& a);
void exchange_s3d_tr2(double* a);
void exchange_p3d_2(Array<double, 3>& a);
void exchange_p3d_2(double* a);
void exchange_p3d_3(Array<double, 3>& a);
void exchange_p3d_3(double* a);
void exchange_p3d_4(Array<double, 3>& a);
void exchange_p3d_4(double* a);
void exchange_p3d_tr(Array<double, 3>& a);
void exchange_p3d_tr(double* a);
void exchange_e3d_tr2(Array<double, 3>& a);
void exchange_e3d_tr2(double* a);
void exchange_e3d_2(Array<double, 3>& a);
void exchange_e3d_2(double* a);
void exchange_e2di_2t(Array<int, 1>& a);
void exchange_e2di_2t(int* a);
void exchange_e3d_2t_tr(Array<double, 3>& a);
void exchange_e3d_2t_tr(double* a);

// Interface sides: for every resident side shared with one other process, `recv` receives
// that process's `send` values (ntracers x nvrt per side, arrays sized to ns sides); `send` is
// only read and `recv` keeps its values at every other side. The arrays must not overlap.
// Returns at once when there are no tracers.
void exchange_s3d_tr3(Array<double, 3>& recv, const Array<double, 3>& send);
void exchange_s3d_tr3(double* recv, const double* send);

}  // namespace korvel
