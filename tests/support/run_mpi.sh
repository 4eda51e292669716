#!/bin/sh
# run_mpi.sh MPIEXEC N PROGRAM [ARGS...]: runs PROGRAM on N processes. Oversubscription is
# always allowed (test machines may have fewer cores than processes); as root, OpenMPI also
# needs its explicit permission. Processes are not bound to cores: the launcher would pin rank
# r of every concurrent run to core r, so that the tests that ctest runs side by side would
# all crowd onto the first cores, polling each other's cores, and crawl towards their limits.
mpiexec="$1"; n="$2"; shift 2
flags="--oversubscribe --bind-to none"
if [ "$(id -u)" -eq 0 ]; then flags="$flags --allow-run-as-root"; fi
exec "$mpiexec" $flags -n "$n" "$@"
