# cga_fixed.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: groups that do not depend on the number of
# processes. From cga.xml it makes cga_kernel.xml, which writes the kernel's edges on one process
# (kernel_worker_0.csv, results kernelrun_1.*.csv), and cga_fixed.xml, which reads them back on 4
# processes (results fixed_1.*.csv); each step runs only when the one before it succeeded (a run:
# when it completed). It prints one exit status for both runs (the first run's that failed, else
# 0), then as dif_run.sh does for both logs.
exec {err}>&2 || err=2; stop() { echo "stopped by SIG$1: nothing run" >&$err; exit $((128+$2)); }
trap 'stop HUP 1' HUP; trap 'stop INT 2' INT; trap 'stop QUIT 3' QUIT; trap 'stop TERM 15' TERM
processes=${1:-4} params=${2:-cga.xml} data=${3:-friends.bin}; set +m; shopt -s lastpipe
# job.sh beside the script's real path: both commands of the pipe done (0 0), the path absolute
here= && realpath -z -- "${BASH_SOURCE[0]}" | IFS= read -r -d '' here
[ "${PIPESTATUS[*]}${here::1}" = "0 0/" ] && lib=${here%/*}/lib && . "$lib/job.sh" || exit
processes_given
needed
helper python3 -S -B "$lib/records.py" checked "$params" Seed ValidationFile | mapfile -t notes
[ "${PIPESTATUS[0]}" = 0 ] || exit 1   # names refused (its results' and kernel's are its own)
made="fixed.log cga_kernel.xml cga_fixed.xml kernel_worker_0.csv kernel_report.xml
  fixed_report.xml kernelrun_1.clusters.csv kernelrun_1.nodes.csv fixed_1.clusters.csv
  fixed_1.nodes.csv"
none_given "a file that cga_fixed.sh makes anew" kernel.log $made
held kernel.log
# Nothing of an earlier route is left for this one to run on, or to be read back; fixed.log is
# made by its run, so that it is there only when that step ran.
files_free fixed.log cga_kernel.xml cga_fixed.xml
removed $made
helper python3 -S -B - "$params" "$lib" <<'END' || finish $?
import re
import sys
sys.path.insert(0, sys.argv[2])
from params import elements, text_of
xml = text_of(params := sys.argv[1])
if isinstance(found := elements(xml), str):                      # named as the user wrote it
    sys.exit(f"{params} {found}")
# without the files that the route names itself
xml = re.sub(r"\s*<(OutputFileName|KernelValuesFileName)>.*?</\1>", "", xml, flags=re.S)
kernel = re.search(r"<KernelParams>(.*?)\s*</KernelParams>", xml, re.S)
if kernel is None:
    sys.exit(f"{params}: no KernelParams")
before, inner, after = xml[:kernel.start()], kernel.group(1), xml[kernel.end():]
for name, kernel_file, results in (
        ("cga_kernel.xml", "\n    <OutputFileName>kernel.csv</OutputFileName>",
         "  <OutputFileName>kernelrun</OutputFileName>\n"),
        ("cga_fixed.xml", "", "  <KernelValuesFileName>kernel_worker_0.csv</KernelValuesFileName>\n"
                              "  <OutputFileName>fixed</OutputFileName>\n")):
    try:
        with open(name, "x", encoding="latin-1") as f:     # made anew, never through a name there
            f.write(before + "<KernelParams>" + inner + kernel_file + "\n  </KernelParams>"
                    + after.replace("</NUVInput>", results + "</NUVInput>"))
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}: nothing run")
END
run kernel.log 1 cga_kernel.xml kernel_report.xml &&
run fixed.log "$processes" cga_fixed.xml fixed_report.xml
finish $? kernel.log fixed.log
