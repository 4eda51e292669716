#!/bin/sh
# run_mpi.sh MPIEXEC N PROGRAM [ARGS...]: runs PROGRAM on N processes. Oversubscription is
# always allowed (test machines may have fewer cores than processes); as root, OpenMPI also
# needs its explicit permission.
mpiexec="$1"; n="$2"; shift 2
flags="--oversubscribe"
if [ "$(id -u)" -eq 0 ]; then flags="$flags --allow-run-as-root"; fi
exec "$mpiexec" $flags -n "$n" "$@"
