# dif_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the DIF run of dif.xml on calls.bin, on 2
# processes; its output in dif.log, its report in dif_report.xml. It prints the run's exit status,
# then its warnings and errors and the keys of dif.xml that the run did not read, or that there
# are none.
params=${2:-dif.xml}
rm -f dif.log
set -C                                         # the log made anew, not through a link
mpiexec -n "${1:-2}" nuvexec "$params" "${3:-calls.bin}" dif_report.xml > dif.log
status=$?
echo "exit status $status"
said=$(grep -E '^(Warning|Error);' dif.log; python3 "$(dirname "$0")/params.py" "$params" 2> /dev/null)
[ -z "$said" ] || echo "$said"
[ -n "$said" ] || [ $status != 0 ] || echo "no warning, no error"
exit $status
