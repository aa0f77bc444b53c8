# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml. It prints as dif_run.sh does.
params=${2:-cga.xml}
rm -f cga.log
set -C                                         # the log made anew, not through a link
mpiexec -n "${1:-2}" nuvexec "$params" "${3:-friends.bin}" cga_report.xml > cga.log
status=$?
echo "exit status $status"
said=$(grep -E '^(Warning|Error);' cga.log; python3 "$(dirname "$0")/params.py" "$params" 2> /dev/null)
[ -z "$said" ] || echo "$said"
[ -n "$said" ] || [ $status != 0 ] || echo "no warning, no error"
exit $status
