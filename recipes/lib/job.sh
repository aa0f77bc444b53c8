# What the run scripts share (sourced by them, in bash): the checks of the programs, of the number
# of processes and of the file names of the parameter file, files made anew that are none of the
# files given, the folder (cga_levels.py's too) and the run's log held (locks), a run called done
# only with its last line from every process and no other program writing its log, then recorded
# in it, and what is printed once the runs have ended. The script sets processes, params and data,
# the arguments given, takes the stops from its first line (traps that call its `stop`: until the
# run starts, "nothing run", said on the standard error it was given, $err, as a trap can run while
# a command's is elsewhere), and finds this file beside its own real path, read through a pipe into
# the script's shell (lastpipe, job control off): no command substitution runs while a stop is
# trapped, as its child, which parses its text, can take the trap and lose the signal.

# Set by the functions below, never taken from the environment.
lock= folder= log= stopped= incomplete= notes=()
WAITED=30          # seconds: the longest wait for the folder, which a run script holds briefly

usage() { sed -n '/^#/!q; s/^# \{0,1\}//p' "${BASH_SOURCE[-1]}"; }   # its first comment lines

# processes_given: answers -h or --help (as PROCESSES) with the usage; ends the script, before
# anything is removed or run, unless PROCESSES is a whole number from 1.
processes_given() {
  [[ $processes = -h || $processes = --help ]] && { usage; exit 0; }
  [[ $processes =~ ^[0-9]*[1-9][0-9]*$ ]] && return
  echo "${0##*/}: the number of processes (PROCESSES) is a whole number from 1," \
       "not \"$processes\"" >&2
  usage >&2
  exit 2
}

# needed: ends the script, saying what to do, unless nuvexec and mpiexec are on PATH.
needed() {
  local build=${BASH_SOURCE[0]%/recipes/lib/job.sh}/build
  [ -x "$build/nuvexec" ] || build=/path/to/checkout/build
  command -v nuvexec > /dev/null ||
    { echo "nuvexec is not on PATH: export PATH=$build:\$PATH" >&2; exit 1; }
  command -v mpiexec > /dev/null ||
    { echo "mpiexec is not on PATH: install MPICH (apt-get install mpich, as root)" >&2; exit 1; }
}

# none_given WHAT FILE...: ends the script, before anything is removed or run, when a file that it
# makes anew (WHAT: "the run's log", ...) is the parameter file or the data file given.
none_given() {
  local what=$1 made given
  shift
  for made; do
    for given in "$params" "$data"; do
      [ "$made" -ef "$given" ] || continue
      [ "$given" = "$params" ] && given="the parameter file given" || given="the data file given"
      echo "$made is both $given and $what: nothing run" >&2
      exit 1
    done
  done
}

# files_free FILE...: ends the script, before anything is removed or run, where a file that it
# makes anew is a link (a user's, to a file that may be no such file), a folder or another file
# that is no regular file, each left as it is.
files_free() {
  local file what
  for file; do
    if [ -L "$file" ]; then what="a link"; elif [ -d "$file" ]; then what="a folder"
    elif [ -e "$file" ] && ! [ -f "$file" ]; then what="not a regular file"; else continue; fi
    echo "$file: $what, left as it is: nothing run" >&2
    exit 1
  done
}

# or_stop FILE COMMAND...: runs COMMAND; where it fails, ends the script with a line naming FILE
# and the system's reason: "nothing run". Its message comes through a pipe (lastpipe).
or_stop() {
  local file=$1 why; shift
  "$@" 2>&1 | IFS= read -r why
  [ "${PIPESTATUS[0]}" = 0 ] || { echo "$file: ${why##*: }: nothing run" >&2; exit 1; }
}

# removed FILE...: removes the regular files of an earlier run of these names; ends the script,
# before anything is removed or run, where one is a link (left as it is) or cannot be removed.
removed() {
  local file
  for file; do
    if [ -L "$file" ]; then
      echo "$file: a link, left as it is: nothing run" >&2
      exit 1
    fi
  done
  for file; do [ ! -f "$file" ] || or_stop "$file" rm -f -- "$file"; done
}

# helper COMMAND...: COMMAND with the stops ignored, so that one that comes as it runs is the
# script's (its trap): Python then neither takes it as a KeyboardInterrupt nor fails as it starts.
helper() ( trap '' HUP INT QUIT TERM; exec "$@" )

# folder_held: the folder held (a short lock, flock, on $folder, else on "." opened), where its
# file system keeps such locks; where another program holds it, the script says so and waits at
# most WAITED seconds, else ends, saying so. The wait is in the background (a stop ends it), in a
# flock that ends with the script: SIGTERM as its parent ends (setpriv), where that is the script.
folder_held() {
  [ -n "$folder" ] || { exec {folder}< .; } 2> /dev/null
  flock -n "$folder" 2> /dev/null
  [ $? = 1 ] || return 0                     # 1: held; another failure: no lock there to wait for
  echo "${0##*/}: waiting for this folder, held by another program (flock), at most $WAITED s" >&2
  setpriv --pdeathsig TERM sh -c '[ "$PPID" = "$0" ] && exec flock -w "$1" "$2"' $$ "$WAITED" \
    "$folder" > /dev/null 2>&1 {err}>&- & wait $!
  [ $? != 1 ] || { echo "${0##*/}: this folder is still held by another program (flock) after" \
                        "$WAITED s: nothing run" >&2; exit 1; }
}

# held LOG: takes the script's log, where there is one, for the script's time, before anything is
# removed or run: a lock (flock) that the script and its run keep open. Where a run script holds
# it (its run writes it), or it cannot be written, the script ends, naming it. Until the log is
# made anew (run), the folder is held too (folder_held), so that of two scripts that start
# together, one finds the other's log taken.
held() {
  log=$1
  files_free "$1"
  [ -n "$folder" ] || folder_held
  [ -e "$1" ] || return 0                   # (cga_levels.py gives the log open, as lock)
  [ -n "$lock" ] || { exec {lock}<> "$1"; } 2> /dev/null ||
    { or_stop "$1" bash -c ': <> "$0"' "$1"; exit 1; }
  flock -n "$lock" 2> /dev/null
  # 1: held; another failure: a file system that keeps no such locks, where none is taken
  [ $? != 1 ] && [ "$1" -ef "/dev/fd/$lock" ] && return
  helper python3 -S -B "${BASH_SOURCE[0]%/*}/records.py" held "$1"      # says by whom
  exit 1
}

# kept WHAT [LOG PROCESSES]: where a stop came (stopped: its name and number), says so and WHAT
# came of the run in `incomplete` (where all PROCESSES printed their last line in LOG: that it came
# as the run ended, in LOG too, for the read-backs), and gives 128 + its number; else 0.
kept() {
  local done=0 by=SIG${stopped% *}; [ -n "$stopped" ] || return 0
  incomplete="stopped by $by: $1"
  [ -z "$2" ] || grep -csaF "nuvexec Terminated Successfully;|" "$2" < /dev/null | read -r done
  [ "$done" -lt "${3:-1}" ] || { echo "nuvexec run not recorded: a stop ($by) came as it ended"
    incomplete="stopped by $by as the run ended: its results are complete but not recorded: run \
${0##*/} again to have them read back"; } 2> /dev/null >> "$2"
  return $((128 + ${stopped#* }))
}

# run LOG PROCESSES PARAMS REPORT: the run of PARAMS on $data on PROCESSES processes, its output
# in LOG. It is done only when every process printed `nuvexec Terminated Successfully` and no other
# program wrote into LOG as it ran, whatever the status of mpiexec: else `incomplete` says so, and
# the status is mpiexec's, or 1 for 0. A run done with status 0 gets its record at the end of LOG
# (records.py: of what it was given, taken right before it, and of what it wrote), or the status
# is 1. From the go on, a stop (SIGHUP, SIGINT, SIGQUIT, SIGTERM) is kept and passed on to the
# run until it has ended: then the status is 128 + its number, with no record and no more runs.
run() {
  local taken file status written record records=${BASH_SOURCE[0]%/*}/records.py from to ending
  # The helper refuses the names of the parameter file given (nothing run), else waits for the go
  # (a stop before leaves it at the end of its input: nothing touched). At the go it makes the file
  # that the run writes (records.py run_for: the log where there is none, else a new one that takes
  # the log's place once the run has written), held here as the log is, the folder let go; at the
  # second go it starts mpiexec, passes on to it each stop written to it, and says mpiexec's status
  # and the notes. It reads its input to the end, so that a stop written to it never finds it gone.
  coproc { trap '' HUP INT QUIT TERM; exec python3 -S -B "$records" taken "$1" "$2" "$3" "$data" \
           "$4" "$params" $$; }                     # (as helper runs it, but in the coproc itself)
  { exec {from}<&"${COPROC[0]}" {to}>&"${COPROC[1]}"; } 2> /dev/null && read -r <&$from || exit 1
  kept "the run was not started" || return            # (kept since cga_fixed.sh's first run)
  stop() { stopped=${stopped:-$1 $2}; [ -z "$to" ] || echo "$1" >&$to; }
  echo >&$to && { IFS= read -r taken && IFS= read -r file; } <&$from
  if [ -n "$file" ] && [ "$1" = "$log" ]; then        # (the earlier log's lock kept open too)
    { exec {lock}<> "$file"; } 2> /dev/null && flock -n "$lock" 2> /dev/null  # new: none holds it
    [ -z "$folder" ] || exec {folder}<&-
  fi
  [ -z "$file" ] || [ -n "$stopped" ] || echo >&$to
  read -r status written <&$from
  mapfile -t notes <&$from
  ending=$to
  to=                                                 # the helper's input ends: it ends
  { exec {ending}>&- {from}<&- {COPROC[0]}<&- {COPROC[1]}>&-; } 2> /dev/null
  if [ -z "$status" ]; then                           # no run: a stop, else the helper said why
    kept "the run was not started" || return
    exit 1
  fi
  if [ "$written" != written ]; then                  # a stop before the run wrote: the log kept
    kept "the run was stopped before it wrote a line (mpiexec's status $status): $1 is as it was"
    return
  fi
  kept "the run is not recorded (mpiexec's status $status): read $1" "$1" "$2" || return
  # its end read from the log, its record made (records.py), added only where no stop came since
  python3 -S -B "$records" made "$1" "$4" "$data" "$taken" "$2" $status 2>&1 | IFS= read -r record
  status=${PIPESTATUS[0]}
  kept "the run is not recorded: read $1" "$1" "$2" || return
  [ $status = 0 ] || { incomplete=$record; return $status; }
  printf '%s\n' "$record" >> "$1" && return
  incomplete="$1: the run's record was not written, so the read-backs cannot tie its results to it"
  return 1
}

# one_run LOG REPORT: the script's one run, of $params into LOG and REPORT, once the number of
# processes, the programs and LOG are checked and LOG is held; then what finish prints.
one_run() {
  processes_given; needed; none_given "the run's log" "$1"; held "$1"
  run "$1" "$processes" "$params" "$2"; finish $? "$1"
}

# finish STATUS LOG...: prints the exit status, what did not complete, the keys of the parameter
# file that the run did not read or whose numbers it cannot read (its notes, the likely cause of
# what follows), then the warnings and errors of the logs, or that there are none; ends with
# STATUS. A stop as they are read or printed (said last) ends it with 128 + its number.
finish() {
  local status=$1 said=("${notes[@]}")
  shift
  grep -saE '^(Warning|Error);' "$@" < /dev/null | mapfile -t -O ${#said[@]} said
  [ -n "$incomplete" ] || kept "what the logs say was not all read: read $*" || status=$?
  echo "exit status $status"
  [ -z "$incomplete" ] || echo "$incomplete"
  [ ${#said[@]} = 0 ] || printf '%s\n' "${said[@]}"
  [ ${#said[@]} != 0 ] || [ "$status" != 0 ] || echo "no warning, no error"
  [ -n "$incomplete" ] || kept "it came as the script ended" || { status=$?; echo "$incomplete"; }
  exit "$status"
}
