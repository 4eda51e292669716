// Every process's values gathered on every process of the model communicator.
#pragma once

#include <mpi.h>

#include <type_traits>
#include <vector>

#include "state/parallel_state.hpp"

namespace korvel::test {

// The values `mine` of every process of the model communicator, one after the other in rank
// order, on every process (a collective call); `counts`, when given, receives how many each
// process gave.
template <class T>
std::vector<T> gather_all(const std::vector<T>& mine, std::vector<int>* counts = nullptr) {
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, double>, "int or double values");
  const MPI_Datatype type = std::is_same_v<T, int> ? MPI_INT : MPI_DOUBLE;
  int n = static_cast<int>(mine.size());
  std::vector<int> cnt(static_cast<std::size_t>(par.nproc)), displs(cnt.size());
  MPI_Allgather(&n, 1, MPI_INT, cnt.data(), 1, MPI_INT, par.comm);
  int total = 0;
  for (std::size_t r = 0; r < cnt.size(); ++r) displs[r] = total, total += cnt[r];
  std::vector<T> all(static_cast<std::size_t>(total) + 1);  // never empty, whatever the counts
  MPI_Allgatherv(mine.data(), n, type, all.data(), cnt.data(), displs.data(), type, par.comm);
  all.resize(static_cast<std::size_t>(total));
  if (counts) *counts = cnt;
  return all;
}

}  // namespace korvel::test
