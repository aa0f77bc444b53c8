# dif_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the DIF run of dif.xml on calls.bin, on 2
# processes; its output in dif.log, its report in dif_report.xml. It prints its exit status (the
# run's; 1 for a run that ended with 0 but is not done: not every process printed its last line,
# or another program wrote its log), then the keys of dif.xml that the run did not read or whose
# numbers it cannot read, then the run's warnings and errors, or that there are none.
exec {err}>&2 || err=2; stop() { echo "stopped by SIG$1: nothing run" >&$err; exit $((128+$2)); }
trap 'stop HUP 1' HUP; trap 'stop INT 2' INT; trap 'stop QUIT 3' QUIT; trap 'stop TERM 15' TERM
set +m; shopt -s lastpipe
# run_step.py beside the script's real path (both commands of the pipe done: 0 0; the path
# absolute), which then does it all, in this process: the stops held (blocked) as it starts
here= && realpath -z -- "${BASH_SOURCE[0]}" | IFS= read -r -d '' here
[ "${PIPESTATUS[*]}${here::1}" = "0 0/" ] || exit
exec /usr/bin/env --block-signal=HUP,INT,QUIT,TERM python3 -S -B "${here%/*}/lib/run_step.py" \
  "$here" "${0##*/}" "$@" {err}>&-
