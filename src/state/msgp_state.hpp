// Halo-exchange state of one process: the neighbour tables of every entity class and, for
// each of the 24 exchange kinds, its per-neighbour requests, statuses and committed message
// datatypes. Built once at start-up (msgp_tables, msgp_init) and kept for the whole run; with
// one process nothing here is ever built and every count stays 0.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// Entity class of an exchange kind: which neighbour set and lists it uses.
enum class ExchangeEntity { element, node, side, iface_side, element_2t };

// One exchange kind: the six per-neighbour arrays plus what msgp_init fixed for it.
struct ExchangeKind {
  std::string name;      // kind name ("e2d", "s3d_tr3", ...)
  std::string sep;       // text between the name and the array suffix ("" or "_")
  ExchangeEntity entity = ExchangeEntity::element;
  bool integer = false;  // 4-byte integer values (itype) instead of 8-byte reals (rtype)
  int block = 0;         // B: values per entity
  bool built = false;    // msgp_init created the arrays and datatypes
  int n = 0;             // neighbour count of the kind's set
  std::int64_t min_entities = 0;  // largest local index named by the kind's lists
  std::vector<MPI_Request> send_rqst, recv_rqst;  // (n)
  std::vector<MPI_Status> send_stat, recv_stat;   // (n)
  std::vector<MPI_Datatype> send_type, recv_type; // (n); MPI_DATATYPE_NULL where unset
  // Name of one of the six arrays as the messages print it ("e2dsend_rqst").
  std::string array_name(const char* suffix) const { return name + sep + suffix; }
};

struct MsgpState {
  // Elements (first ghost tier).
  int nnbr = 0;            // element neighbours
  Array1<int> nbrrank;     // (nnbr) their ranks, ascending
  Array1<int> ranknbr;     // (0:nproc-1) position of a rank in nbrrank, 0 if none
  Array1<int> nerecv;      // (nnbr)
  int mnerecv = 0;
  Array2<int> ierecv;      // (mnerecv, nnbr) ghost elements received, ascending
  Array1<int> nesend;      // (nnbr)
  int mnesend = 0;
  Array2<int> iesend;      // (mnesend, nnbr) resident elements sent

  // Nodes (and the neighbour set of the sides).
  int nnbr_p = 0;
  Array1<int> nbrrank_p;   // (nnbr_p)
  Array1<int> nprecv;      // (nnbr_p)
  int mnprecv = 0;
  Array2<int> iprecv;      // (mnprecv, nnbr_p) ghost nodes first, then resident nodes
  Array1<int> npsend;      // (nnbr_p)
  int mnpsend = 0;
  Array2<int> ipsend;      // (mnpsend, nnbr_p)

  // Interface sides: resident sides shared with exactly one other process.
  Array1<int> iside_table; // (number of interface sides) ascending local indices
  int nnbr_s3 = 0;
  Array1<int> nbrrank_s3;  // (nnbr_s3)
  Array1<int> nsrecv3;     // (nnbr_s3)
  int mnsrecv3 = 0;
  Array2<int> isrecv3;     // (mnsrecv3, nnbr_s3)
  Array1<int> nssend3;     // (nnbr_s3)
  int mnssend3 = 0;
  Array2<int> issend3;     // (mnssend3, nnbr_s3)

  // Sides, over the node neighbour set.
  Array1<int> nsrecv;      // (nnbr_p)
  int mnsrecv = 0;
  Array2<int> isrecv;      // (mnsrecv, nnbr_p) ghost sides first, then resident sides
  Array1<int> nssend;      // (nnbr_p)
  int mnssend = 0;
  Array2<int> issend;      // (mnssend, nnbr_p)

  // Elements of both ghost tiers.
  int nnbr_2t = 0;
  Array1<int> nbrrank_2t;  // (nnbr_2t)
  Array1<int> nerecv_2t;   // (nnbr_2t)
  int mnerecv_2t = 0;
  Array2<int> ierecv_2t;   // (mnerecv_2t, nnbr_2t)
  Array1<int> nesend_2t;   // (nnbr_2t)
  int mnesend_2t = 0;
  Array2<int> iesend_2t;   // (mnesend_2t, nnbr_2t)

  // The 24 exchange kinds, in the order msgp_init builds them.
  ExchangeKind e2d, e2di, e3dw, p2d, p2di, p2d_9, p3dw, s2d, s2d_9, s2di, s3dw, s3d_5, s3d_4,
      s3d_2, s3d_tr2, s3d_tr3, p3d_2, p3d_3, p3d_4, p3d_tr, e3d_tr2, e3d_2, e2di_2t, e3d_2t_tr;

  bool tables_built = false;  // msgp_tables has run (several processes)

  // Pointers to the 24 kinds in build order.
  std::vector<ExchangeKind*> kinds() {
    return {&e2d,   &e2di,    &e3dw,    &p2d,   &p2di,  &p2d_9, &p3dw,   &s2d,
            &s2d_9, &s2di,    &s3dw,    &s3d_5, &s3d_4, &s3d_2, &s3d_tr2, &s3d_tr3,
            &p3d_2, &p3d_3,   &p3d_4,   &p3d_tr, &e3d_tr2, &e3d_2, &e2di_2t, &e3d_2t_tr};
  }
};

extern MsgpState msgp;

}  // namespace korvel
