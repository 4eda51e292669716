/*
 * Finds the place of a side or node by scanning the element's own list, and gives a bed motion in
 * closed form.
 */
#include "numerics/elem_index.hpp"

#include <algorithm>

namespace korvel {

int lindex_side_in_elem(const Subdomain& d, int iside, int ie) {
  for (int j = 1; j <= d.i34(ie); ++j)
    if (d.elside(j, ie) == iside) return j;
  return 0;
}

int lindex_node_in_elem(const Subdomain& d, int node, int ie) {
  int pos = 0;
  for (int j = 1; j <= d.i34(ie); ++j)
    if (d.elnode(j, ie) == node) pos = j;
  return pos;
}

void bed_deform_formula(double t, double x, double y, double& depth, double* bedvel) {
  // For t = 2 and x = 4.5 the depth is 0.5.
  depth = std::min(1.0, 7.0 - t - x);
  bedvel[0] = -1.0;
  bedvel[1] = 0.0;
  bedvel[2] = 0.0;
}

}  // namespace korvel
