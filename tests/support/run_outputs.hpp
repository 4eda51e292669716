// The per-process outputs of a whole run merged by global number through the numbering files:
// the records of the output files and the variables of the restart files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "numbering_file.hpp"
#include "runtime/netcdf_file.hpp"
#include "test_support.hpp"

namespace korvel::test {

// The rank as in per-process file names (at least four digits).
inline std::string rank_text(int p) {
  std::string s = std::to_string(p);
  return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}

// Every variable of the output files of one run, merged by global number: name -> file ->
// record -> global item -> the item's values (levels and components). A node or side that
// several processes hold must have the same values on each.
using Merged = std::map<std::string, std::map<int, std::map<int, std::map<int, std::vector<float>>>>>;

inline Merged merge_outputs(const RunResult& r, int nproc, int files, int first_file = 1) {
  Merged m;
  for (int p = 0; p < nproc; ++p) {
    const std::string tag = rank_text(p);
    const Numbering n = read_numbering(r.file("outputs/local_to_global_" + tag));
    for (int file = first_file; file <= files; ++file) {
      NcFile f = NcFile::open(
          (r.dir / ("outputs/kvlout_" + tag + "_" + std::to_string(file) + ".nc")).string());
      for (int v = 0; v < f.nvars(); ++v) {
        const auto info = f.inq_var(v);
        if (info.name == "time") continue;
        const int i23d = f.get_att_int(v, "i23d");
        const auto& map = i23d <= 3 ? n.iplg : i23d <= 6 ? n.ielg : n.islg;
        const auto shape = f.var_shape(v);
        std::size_t per_item = 1;
        for (std::size_t d = 2; d < shape.size(); ++d) per_item *= shape[d];
        EXPECT_EQ(shape.at(1), map.size()) << info.name;
        std::vector<float> all(shape[0] * shape[1] * per_item);
        f.get_var(v, all.data());
        for (std::size_t rec = 0; rec < shape[0]; ++rec)
          for (std::size_t i = 0; i < shape[1]; ++i) {
            const auto at = all.begin() + static_cast<long>((rec * shape[1] + i) * per_item);
            std::vector<float> vals(at, at + static_cast<long>(per_item));
            auto& slot = m[info.name][file][static_cast<int>(rec)][map[i]];
            if (!slot.empty()) {
              EXPECT_EQ(std::memcmp(slot.data(), vals.data(), per_item * sizeof(float)), 0)
                  << info.name << " item " << map[i] << " differs between processes";
            }
            slot = vals;
          }
      }
    }
  }
  return m;
}

// Every variable of the restart files of step `it`, by global number: name -> global item ->
// the item's values as bytes (levels and tracers); scalars under item 0.
using Gathered = std::map<std::string, std::map<int, std::string>>;

inline Gathered gather_restart(const RunResult& r, int nproc, int it) {
  Gathered g;
  for (int p = 0; p < nproc; ++p) {
    const Numbering n = read_numbering(r.file("outputs/local_to_global_" + rank_text(p)));
    NcFile f = NcFile::open(
        (r.dir / ("outputs/hotstart_" + rank_text(p) + "_" + std::to_string(it) + ".nc")).string());
    for (int v = 0; v < f.nvars(); ++v) {
      const auto info = f.inq_var(v);
      const auto shape = f.var_shape(v);
      const std::string item = f.dim_name(info.dims.at(0));
      std::size_t per = 1;
      for (std::size_t d = 1; d < shape.size(); ++d) per *= shape[d];
      const std::size_t size = info.type == NC_INT ? sizeof(int) : sizeof(double);
      std::vector<char> all(shape[0] * per * size);
      if (info.type == NC_INT)
        f.get_var(v, reinterpret_cast<int*>(all.data()));
      else
        f.get_var(v, reinterpret_cast<double*>(all.data()));
      const std::vector<int>* map = item == "nResident_node"   ? &n.iplg
                                    : item == "nResident_elem" ? &n.ielg
                                    : item == "nResident_side" ? &n.islg
                                                               : nullptr;
      for (std::size_t i = 0; i < shape[0]; ++i) {
        std::string bytes(all.data() + i * per * size, per * size);
        auto& slot = g[info.name][map ? (*map)[i] : 0];
        if (!slot.empty()) {
          EXPECT_EQ(slot, bytes) << info.name << " differs between processes";
        }
        slot = bytes;
      }
    }
  }
  return g;
}

// Every variable of the whole-grid restart file of step `it` that korvel_join_restart makes
// of the run's files, by name, as doubles in global numbering (levels and tracers fastest).
inline std::map<std::string, std::vector<double>> joined_restart(const RunResult& r, int it) {
  std::map<std::string, std::vector<double>> out;
  auto j = run_program("korvel_join_restart", r.files, 0, {std::to_string(it)});
  EXPECT_EQ(j.status, 0) << j.out;
  if (j.status != 0) return out;
  NcFile f = NcFile::open((j.dir / "hotstart.nc").string());
  for (int v = 0; v < f.nvars(); ++v) {
    std::size_t n = 1;
    for (const auto s : f.var_shape(v)) n *= s;
    std::vector<double>& d = out[f.inq_var(v).name];
    d.resize(n);
    f.get_var(v, d.data());
  }
  return out;
}

}  // namespace korvel::test
