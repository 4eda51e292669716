// Neighbour tables of the halo exchange: for elements, nodes, interface sides, sides and the
// elements of both ghost tiers, the ascending list of neighbour ranks and, per neighbour, the
// receive and send lists of local indices (paired across processes).
#pragma once

namespace korvel {

// Builds every table of msgp (state/msgp_state.hpp) from this process's subdomain (`dom`:
// element map, local numbering and ownership chains, second tier included), in five phases:
// elements, nodes, interface sides, sides, second-tier elements. Each phase tells the
// neighbours in two message stages what to send (first the counts, then the global numbers).
// Called by every process at the same point of start-up; returns at once with one process.
void msgp_tables();

}  // namespace korvel
