// This process's pieces of the grid's open and land boundary segments, and the boundary flags
// of its nodes and sides (local numbering of the augmented domain).
//
// A local segment is a maximal run of consecutive nodes of one global segment, in the
// segment's order, that all lie in this process's augmented domain. Local segments are
// numbered in ascending order of their global segment and, within one, in the order they start.
// A node where two segments meet counts in both, so neta and nvel count node entries.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct BoundaryTables {
  // Local open segments.
  int nope = 0;          // number of local open segments
  int neta = 0;          // node entries in all of them
  int mnond = 0;         // longest local open segment (0 without any)
  Array1<int> iopelg;    // (nope) global open segment of each local open segment
  Array1<int> nond;      // (nope) node count of each local open segment
  Array2<int> iond;      // (nope, mnond) local nodes of each, in the global segment's order

  // Local land segments.
  int nland = 0;         // number of local land segments
  int nvel = 0;          // node entries in all of them
  int mnlnd = 0;         // longest local land segment (0 without any)
  Array1<int> nlnd;      // (nland) node count of each local land segment
  Array2<int> ilnd;      // (nland, mnlnd) local nodes of each, in order; later entries 0

  // isbnd(1, ip), isbnd(-1, ip): first global open segment holding node ip and the node's
  // position in it; isbnd(2, ip), isbnd(-2, ip) the same for a second open segment;
  // isbnd(1, ip) = -1 for a node on land segments only; isbnd(0, ip) = 0; else all 0.
  Array2<int> isbnd;     // (-2:2, npa)
  // isbs(s): the global open segment whose two consecutive nodes side s joins; -1 for any other
  // side on the grid boundary (land); 0 for a side with two elements.
  Array1<int> isbs;      // (nsa)

  void release() { *this = BoundaryTables(); }
};

extern BoundaryTables bnd;

}  // namespace korvel
