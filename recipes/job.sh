# What the run scripts share (sourced by them, in bash): the programs a run needs, files made anew
# that are none of the files given, a run called done only with its last line from every process,
# and what is printed once the runs have ended. The script sets params and data, the files given.

# needed: ends the script, saying what to do, unless nuvexec and mpiexec are on PATH.
needed() {
  local build
  build=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build
  [ -x "$build/nuvexec" ] || build=/path/to/checkout/build
  command -v nuvexec > /dev/null ||
    { echo "nuvexec is not on PATH: export PATH=$build:\$PATH" >&2; exit 1; }
  command -v mpiexec > /dev/null ||
    { echo "mpiexec is not on PATH: install MPICH (apt-get install mpich, as root)" >&2; exit 1; }
}

# none_given WHAT FILE...: ends the script, before anything is removed or run, when one of the
# files that it makes anew (WHAT: "the run's log", ...) is the parameter file or the data file
# given.
none_given() {
  local what=$1 made given
  shift
  for made; do
    for given in "$params" "$data"; do
      if [ "$made" -ef "$given" ]; then
        [ "$given" = "$params" ] && given="the parameter file given" || given="the data file given"
        echo "$made is both $given and $what: nothing run" >&2
        exit 1
      fi
    done
  done
}

# run LOG PROCESSES PARAMS REPORT: the run of PARAMS on $data on PROCESSES processes under mpiexec,
# its output in LOG (made anew). It is done only when every process printed its last line,
# `nuvexec Terminated Successfully`, whatever the status of mpiexec: else `incomplete` says so,
# and the status is that of mpiexec, or 1 for 0.
run() {
  mpiexec -n "$2" nuvexec "$3" "$data" "$4" > "$1"
  local status=$? ended
  ended=$(grep -soF 'Log;|0;|nuvexec Terminated Successfully;|LogEnd' "$1" | wc -l)
  [ "$ended" -ge "$2" ] 2> /dev/null && [ "$ended" -gt 0 ] && return $status
  incomplete="the run did not complete (mpiexec's status $status; $ended of $2 processes printed"
  incomplete+=" \"nuvexec Terminated Successfully\"): read $1"
  [ $status = 0 ] && return 1
  return $status
}

# finish STATUS LOG...: prints the exit status, what did not complete, the keys of the parameter
# file that the run did not read or whose numbers it cannot read (first: the likely cause of what
# follows), then the warnings and errors of the logs, or that there are none; ends with STATUS.
finish() {
  local status=$1 said
  shift
  echo "exit status $status"
  [ -z "$incomplete" ] || echo "$incomplete"
  said=$(python3 "$(dirname "${BASH_SOURCE[0]}")/params.py" "$params" 2> /dev/null
         grep -sE '^(Warning|Error);' "$@")
  [ -z "$said" ] || echo "$said"
  [ -n "$said" ] || [ "$status" != 0 ] || echo "no warning, no error"
  exit "$status"
}
