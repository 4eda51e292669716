// Hydraulic structures: the record of one structure, the table of all of them and the
// relaxation weight of the imposed structure flows.
//
//   struct htblock_type: one structure (weir, culvert, orifice, gate or transfer)
//   struct StructureRecord, StructureSeries: the parsed time series of one structure
//   struct StructureTable, instance `hyd`:
//     nhtblocks, block_nudge, htblocks, th_series
//     exchange plan and step arrays (created by the start-up set-up when nhtblocks >= 1):
//       ht_node_mark, block_dir, ht_side_mark, ht_elem_flag, q_block, block_vel,
//       block_face_area, block_face_wet_area, block_face_flux, q_block_local, block_flow_flag_local, block_flow_flag, nhtrecv1, nhtsend1,
//       ht_send_nodes, ht_send_disp, ht_recv_nodes, ht_recv_disp, block_ref_elev,
//       htsend_type, htrecv_type
//
// ht_side_mark is also known as ht_side_flux, block_vel as block_area.
//
// Every process reads "hydraulics.in" itself and holds the whole table: it is filled at
// start-up by the reader of that file, changed during the run only by the structure time
// series (parameters, `installed`, `th_unit`, `th_next_time`) and by the start-up marking of
// `on_rank`, and released by release_structures at the end of the run.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// An owning pointer to one record whose copies copy the record, so that a record holding one
// stays a plain value (a table of such records can be created, copied and resized). Empty
// (null) unless `create` was called.
template <class T>
class OwnedRecord {
 public:
  OwnedRecord() = default;
  OwnedRecord(const OwnedRecord& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OwnedRecord(OwnedRecord&&) noexcept = default;
  OwnedRecord& operator=(const OwnedRecord& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  OwnedRecord& operator=(OwnedRecord&&) noexcept = default;
  ~OwnedRecord() = default;

  // Makes a new record at its initial values (replacing any held one) and returns it.
  T& create() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }
  explicit operator bool() const { return p_ != nullptr; }
  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Length of a structure name; names are stored blank-padded to it.
inline constexpr int structure_name_len = 32;

// Type codes of `htblock_type::type_code`.
enum StructureType : int {
  structure_transfer = 1,
  structure_orifice = 2,
  structure_weir = 3,
  structure_culvert = 4,
  structure_radial = 5,
  structure_radial_relheight = 6,
  structure_weir_culvert = 7,
};

// One hydraulic structure. Fields that a type does not read keep the values below; in
// particular `height` stays at the largest real for weirs, culverts and both records of a
// weir_culvert, so that their opening depth is never capped by it.
struct htblock_type {
  // reference elevation of the opening: crest of a weir, invert of a culvert, sill of an
  // orifice or gate [m]
  double elev = std::numeric_limits<double>::max();
  // width of the crest, orifice or gate; for a culvert the radius of its circular barrel [m]
  double width = std::numeric_limits<double>::max();
  double height = std::numeric_limits<double>::max();  // height of the opening [m]
  double coef = std::numeric_limits<double>::max();    // discharge coefficient [nondim]
  // second discharge coefficient (radial_relheight only) [nondim]
  double coef2 = std::numeric_limits<double>::max();
  // factor of the flow when it runs from the upstream to the downstream reference node [nondim]
  double frac_pos = 1.0;
  double frac_neg = 1.0;      // factor of the flow when it runs the other way [nondim]
  double flow = 0.0;          // prescribed flow of a transfer [m3 s-1]
  double th_next_time = 0.0;  // model time at which the time series is read next [s]
  // structure name, blank-padded to structure_name_len; also names its time-series file
  std::string name = std::string(structure_name_len, ' ');
  // a node of the structure's node pairs lies in this process's augmented domain
  bool on_rank = false;
  // time series: -1 none; 0 requested but not open; 3000 + structure index once opened
  int th_unit = -1;
  // (2, npair) global node numbers of the pairs: (1, j) and (2, j) are the two nodes of pair
  // j, one on each side of the structure; empty until the pairs are read
  Array2<std::int64_t> node_pairs;
  int type_code = 0;  // StructureType; 0 for a record of no type (a weir_culvert's child)
  int count = 1;      // number of identical structures acting in parallel [nondim]
  int up_node = 0;    // global number of the upstream reference node
  int down_node = 0;  // global number of the downstream reference node
  int npair = 0;      // number of node pairs
  bool installed = true;  // the structure is in place
  // the culvert part of a weir_culvert (its elev, width, coef, frac_pos, frac_neg and count
  // are set, nothing else); null for every other type
  OwnedRecord<htblock_type> child;
};

// One record of a structure time series: the time, the installed flag and the values of the
// structure's type in file order (counts held as reals of integer value).
struct StructureRecord {
  double time = 0.0;  // model time of the record [s]
  int installed = 0;  // installed flag, non-zero: the structure is in place
  std::vector<double> values;
};

// The time series of one structure, parsed whole when it is opened (blank lines are not
// records), with a cursor that plays the part of the file position: `pos` records have been
// read, and `at_end` is set once a read met the end of the records.
struct StructureSeries {
  std::string file;  // the series file name
  std::vector<StructureRecord> records;
  int pos = 0;
  bool at_end = false;
};

struct StructureTable {
  int nhtblocks = 0;  // number of structures
  // relaxation weight of the imposed structure flows, 0 <= block_nudge < 1 [nondim]
  double block_nudge = 0.0;
  // (nhtblocks) the structures; empty when nhtblocks < 1 and before the table is read
  Array1<htblock_type> htblocks;
  // (nhtblocks) the series of the structures that opened one on this process
  Array1<StructureSeries> th_series;

  // Start-up set-up and step arrays; none exists when nhtblocks < 1.
  // (2, npa): (1, n) the structure whose node pairs hold local node n, 0 for none; (2, n)
  // its pair position 1 or 2 (face 1 upstream set, face 2 downstream set)
  Array2<int> ht_node_mark;
  Array2<double> block_dir;  // (3, nhtblocks) unit direction vector of each structure [nondim]
  // (2, nsa): (1, j) the installed structure whose nodes hold both nodes of side j, 0 for
  // none; (2, j) the face 1 or 2 of both nodes, -1.0 when they lie on different faces
  Array2<double> ht_side_mark;
  Array1<int> ht_elem_flag;  // (nea) installed structure holding all nodes of the element
  Array1<double> q_block;    // (nhtblocks) flow of each structure over all processes [m3 s-1]
  // (2, nhtblocks) normal velocity through face 1 and face 2 of each structure [m s-1]
  Array2<double> block_vel;
  // (2, nhtblocks) wet cross-section of face 1 and face 2 over all processes [m2]
  Array2<double> block_face_area;
  // (2, nhtblocks) cross-section of the wet sides of face 1 and face 2 over all processes, the
  // part of a face that can give water [m2]
  Array2<double> block_face_wet_area;
  // (nhtblocks) flow through both faces in the elevation system of the step, from face 1 to
  // face 2 [m3 s-1]
  Array1<double> block_face_flux;
  Array1<double> q_block_local;        // (nhtblocks) flows computed here [m3 s-1]
  Array1<int> block_flow_flag_local;   // (nhtblocks) 1 where computed here
  Array1<int> block_flow_flag;         // (nhtblocks) number of processes that computed it
  // Elevation exchange of the downstream reference nodes (ranks 0..nproc-1).
  Array1<int> nhtrecv1;       // (0:nproc-1) elevations received from each rank per step
  Array1<int> nhtsend1;       // (0:nproc-1) elevations sent to each rank per step
  Array2<int> ht_send_nodes;  // (nhtblocks, 0:nproc-1) downstream nodes asked of each rank
  Array2<int> ht_send_disp;   // (nhtblocks, 0:nproc-1) their structure numbers minus 1
  Array2<int> ht_recv_nodes;  // (nhtblocks, 0:nproc-1) global nodes each rank asks of us
  Array2<int> ht_recv_disp;   // (nhtblocks, 0:nproc-1) their local indices minus 1
  // (nhtblocks) received downstream elevations, slot i for structure i [m]
  Array1<double> block_ref_elev;
  // (0:nproc-1) indexed-block datatypes over eta2 (send) and block_ref_elev (receive);
  // MPI_DATATYPE_NULL for ranks with a zero count
  Array1<MPI_Datatype> htsend_type;
  Array1<MPI_Datatype> htrecv_type;
};

extern StructureTable hyd;

}  // namespace korvel
