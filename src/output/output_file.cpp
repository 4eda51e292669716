#include "output/output_file.hpp"

#include <cstdint>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

OutputFileState outfile;

namespace {

constexpr int deflate_level = 4;
constexpr std::size_t max_name_len = 1000;

std::string with_name(std::string_view what, std::string_view name) {
  std::string s(what);
  s += ' ';
  s += name;
  return s;
}

// Location and layers of an i23d code.
struct Layout {
  int dim = -1;      // entity dimension
  int count = 0;     // resident items
  bool layered = false;
};

Layout layout_of(int i23d) {
  Layout l;
  if (i23d >= 1 && i23d <= 3) {
    l.dim = outfile.dim_node;
    l.count = dom.np;
  } else if (i23d >= 4 && i23d <= 6) {
    l.dim = outfile.dim_face;
    l.count = dom.ne;
  } else {
    l.dim = outfile.dim_edge;
    l.count = dom.ns;
  }
  l.layered = i23d != 1 && i23d != 4 && i23d != 7;
  return l;
}

int define_field(const std::string& name, int i23d, int ivs, const Layout& l) {
  NcFile& f = outfile.file;
  f.redef("writeout_nc: nc_redef");
  std::vector<int> dims{outfile.dim_time, l.dim};
  if (l.layered) dims.push_back(outfile.dim_layers);
  if (ivs == 2) dims.push_back(outfile.dim_two);
  const int id = f.def_var(name, NC_FLOAT, dims, with_name("writeout_nc: nc_def_var", name));
  if (l.layered && outfile.deflate_layers)
    f.def_var_deflate(id, false, deflate_level, with_name("writeout_nc: nc_def_var_deflate", name));
  f.put_att(id, "i23d", i23d, with_name("writeout_nc: i23d attribute of", name));
  f.put_att(id, "ivs", ivs, with_name("writeout_nc: ivs attribute of", name));
  f.enddef(with_name("writeout_nc: nc_enddef after", name));
  return id;
}

}  // namespace

std::string output_file_name(int rank, int ifile) {
  return "outputs/kvlout_" + rank_tag(rank) + "_" + ff_item(ifile) + ".nc";
}

void fill_nc_header(int iopt) {
  outfile.num_text = ff_item(run.ifile);
  outfile.num_text_len = static_cast<int>(outfile.num_text.size());
  const std::string path = output_file_name(par.myrank, run.ifile);
  if (iopt == 1) outfile.file.close("fill_nc_header: nc_close");
  outfile.file = NcFile();  // a handle left open by an earlier run of the header is closed
  NcFile f = NcFile::create(path, NC_NETCDF4, "fill_nc_header");
  outfile.dim_node = f.def_dim("nKORVEL_hgrid_node", static_cast<std::size_t>(dom.np));
  outfile.dim_face = f.def_dim("nKORVEL_hgrid_face", static_cast<std::size_t>(dom.ne));
  outfile.dim_edge = f.def_dim("nKORVEL_hgrid_edge", static_cast<std::size_t>(dom.ns));
  outfile.dim_four = f.def_dim("nMaxKORVEL_hgrid_face_nodes", 4);
  outfile.dim_layers = f.def_dim("nKORVEL_vgrid_layers", static_cast<std::size_t>(vgrid.nvrt));
  outfile.dim_one = f.def_dim("one", 1);
  outfile.dim_two = f.def_dim("two", 2);
  outfile.dim_time = f.def_dim("time", NC_UNLIMITED);
  outfile.var_time = f.def_var("time", NC_FLOAT, {outfile.dim_time}, "fill_nc_header: time dim");
  f.put_att(outfile.var_time, "i23d", 0);
  f.enddef();
  outfile.file = std::move(f);
}

void writeout_nc(int& varid, std::string_view name_in, int i23d, int rows, int columns,
                 const double* data, const double* data2) {
  if (param.nspool <= 0 || run.it % param.nspool != 0) return;
  const long long irec =
      (static_cast<long long>(run.it) - (static_cast<long long>(run.ifile) - 1) * param.ihfskip) /
      param.nspool;
  if (irec < 1) parallel_abort("writeout_nc: irec<=0");
  if (i23d < 1 || i23d > 9) parallel_abort("writeout_nc: unknown i23d");
  const int ivs = data2 != nullptr ? 2 : 1;
  std::string name(trim(name_in));
  if (name.size() > max_name_len) name.resize(max_name_len);
  const Layout l = layout_of(i23d);
  const int nvrt = vgrid.nvrt;
  if (rows < (l.layered ? nvrt : 1) || columns < l.count)
    abort_ff("writeout_nc: the data of", name, "are smaller than the field; rows, columns =", rows,
             columns);

  NcFile& f = outfile.file;
  const float t = static_cast<float>(run.it * param.dt);
  f.put_vara(outfile.var_time, {static_cast<std::size_t>(irec - 1)}, {1}, &t, "writeout_nc: time");

  if (auto id = f.find_var(name, with_name("writeout_nc: nc_inq_varid", name))) {
    varid = *id;
    // A name written before with another layout would take values of the wrong shape.
    if (f.get_att_int(varid, "i23d", with_name("writeout_nc: i23d attribute of", name)) != i23d ||
        f.get_att_int(varid, "ivs", with_name("writeout_nc: ivs attribute of", name)) != ivs)
      abort_ff("writeout_nc: the file holds", name, "with another i23d or ivs; i23d, ivs =", i23d, ivs);
  } else {
    varid = define_field(name, i23d, ivs, l);
  }

  // One hyperslab per component, in the model's order: (level,) item, (component,) record.
  const std::size_t levels = l.layered ? static_cast<std::size_t>(nvrt) : 1;
  const std::size_t n = levels * static_cast<std::size_t>(l.count);
  static std::vector<float> buf;
  alloc_or_abort("writeout_nc: buffer allocation failure", [&] { buf.resize(n); });
  Slab s;
  s.start = l.layered ? std::vector<std::size_t>{1, 1} : std::vector<std::size_t>{1};
  s.count = l.layered ? std::vector<std::size_t>{levels, static_cast<std::size_t>(l.count)}
                      : std::vector<std::size_t>{static_cast<std::size_t>(l.count)};
  if (ivs == 2) {
    s.start.insert(s.start.begin(), 1);
    s.count.insert(s.count.begin(), 1);
  }
  s.start.push_back(static_cast<std::size_t>(irec));
  s.count.push_back(1);
  const std::size_t ld = static_cast<std::size_t>(rows);
  for (int c = 1; c <= ivs; ++c) {
    const double* src = c == 1 ? data : data2;
    for (std::size_t i = 0; i < static_cast<std::size_t>(l.count); ++i)
      for (std::size_t k = 0; k < levels; ++k) buf[i * levels + k] = static_cast<float>(src[i * ld + k]);
    if (ivs == 2) s.start.front() = static_cast<std::size_t>(c);
    f.put_slab(varid, s, buf.data(), with_name("writeout_nc: nc_put_vara", name));
  }
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data) {
  writeout_nc(varid, name, i23d, static_cast<int>(data.extent(1)), static_cast<int>(data.extent(2)),
              data.data());
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const Array2<double>& data2) {
  if (data2.extent(1) != data.extent(1) || data2.extent(2) < data.extent(2))
    abort_ff("writeout_nc: the two components of", name, "differ in shape");
  writeout_nc(varid, name, i23d, static_cast<int>(data.extent(1)), static_cast<int>(data.extent(2)),
              data.data(), data2.data());
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data) {
  writeout_nc(varid, name, i23d, 1, static_cast<int>(data.size()), data.data());
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const Array1<double>& data2) {
  if (data2.size() < data.size()) abort_ff("writeout_nc: the two components of", name, "differ in shape");
  writeout_nc(varid, name, i23d, 1, static_cast<int>(data.size()), data.data(), data2.data());
}

void sync_output_file() {
  if (outfile.file.is_open()) outfile.file.sync("sync_output_file: nc_sync");
}

void close_output_file() { outfile.file.close("close_output_file: nc_close"); }

}  // namespace korvel
