// A file handle with static storage that is still open when the program ends, as the output
// file is when a run stops without the end-of-run routine: its destructor runs after the
// function-local statics and must not touch a destroyed table of open files. Under the
// address sanitizer a use after free there makes this program fail at exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "runtime/netcdf_file.hpp"

namespace {

korvel::NcFile left_open;

TEST(NetcdfExit, HandleWithStaticStorageLeftOpenAtExit) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("korvel_netcdf_exit_" + std::to_string(::getpid()) + ".nc");
  left_open = korvel::NcFile::create(path.string(), NC_CLOBBER);
  left_open.def_dim("n", 1);
  EXPECT_TRUE(left_open.is_open());
  EXPECT_EQ(korvel::netcdf_writers_open(), 1);
  std::filesystem::remove(path);  // the open handle keeps the file alive until exit
}

}  // namespace
