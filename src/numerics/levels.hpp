// Wet/dry state, bottom levels and level heights of nodes, elements and sides for the current
// surface elevation eta2: levels0 decides an element from its nodes alone (inunfl 0), levels1
// moves the wet/dry front element by element (inunfl 1, triangles only). Both are collective:
// every process calls them at the same point. A call is an initial call when iths == it; it
// changes no velocity and no tracer. Later calls give nodes and sides that have just become
// wet the means of their previously wet neighbours. Later calls of levels1 also keep the water
// volume (the sum over the elements of the area times the mean water depth of the nodes, a dry
// node holding none) at what the elevation before the solve (eta1) held plus what the new
// elevation brought: what the update makes or loses lifts or lowers the deeper wet nodes.
#pragma once

namespace korvel {

void levels0(int iths, int it);
// stored_flags: an initial call of a continuing hot start, which keeps the stored element flags
// idry_e (the front of the stored run) in place of rebuilding them from the nodes.
void levels1(int iths, int it, bool stored_flags = false);

// Level heights of node inode (resident or ghost) from its depth dp and elevation eta2 into
// ztmp[kbpl-1 .. nvrt-1], and its bottom level kbpl; itag names the caller in messages.
void zcoor(int itag, int inode, int& kbpl, double* ztmp);

}  // namespace korvel
