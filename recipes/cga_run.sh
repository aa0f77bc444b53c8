#!/bin/sh
# cga_run.sh [PROCESSES [PARAMS.xml [DATA.bin]]]: the group analysis of cga.xml on friends.bin, on
# 2 processes; its output in cga.log, its report in cga_report.xml. It prints as dif_run.sh does.
""":"
# sh or bash runs the lines up to the exec, Python the rest (to it, these lines are a string).
# Sourced (. cga_run.sh), the exec would end the shell that sourced it: it says so and returns,
# that shell as it was.
if
  if [ -n "${BASH_SOURCE:-}" ]; then     # bash: the file it reads, sourced, is not $0's
    [ "${BASH_SOURCE##*/}" != "${0##*/}" ]
  elif [ -n "${ZSH_EVAL_CONTEXT:-}" ]; then
    case $ZSH_EVAL_CONTEXT in *:file*) ;; *) false ;; esac
  else                # $0 is this file where the shell runs it (its second line is this one's)
    ! { read -r sourced_from && read -r sourced_from && case $sourced_from in
          "# cga_run.sh "*) ;; *) false ;; esac; } < "$0"
  fi 2>/dev/null
then
  unset sourced_from
  echo "cga_run.sh: run it as a file, with bash or sh (bash cga_run.sh), not sourced (.):" \
    "nothing run" >&2
  return 1 2>/dev/null
  exit 1                   # (read from standard input: there is no file to hand to Python)
fi
# env must hold (block) the stops (GNU coreutils 8.31 or later), which is checked first. A stop
# meanwhile ends the script here, taken by the shell at once: the check runs in the background
# (it ignores the stops, and the shell says nothing of how it ends), waited for by `wait`, which a
# trapped signal ends (a shell that waits for a program in the foreground which then ends normally
# would take a Ctrl-C as the program's own and go on).
trap 'echo "stopped by SIGHUP: nothing run" >&2; exit 129' HUP
trap 'echo "stopped by SIGINT: nothing run" >&2; exit 130' INT
trap 'echo "stopped by SIGQUIT: nothing run" >&2; exit 131' QUIT
trap 'echo "stopped by SIGTERM: nothing run" >&2; exit 143' TERM
(trap '' HUP INT QUIT TERM; exec /usr/bin/env --block-signal=HUP --version) >/dev/null 2>&1 &
wait $!
checked=$?
if [ $checked -gt 128 ]; then        # (SIGKILL to it alone)
  echo "${0##*/}: /usr/bin/env was ended by signal $((checked - 128)) as it was checked:" \
    "nothing run" >&2
  exit $checked
elif [ $checked != 0 ]; then
  found=$(/usr/bin/env --version 2>/dev/null | { read -r line; echo "$line"; })
  echo "${0##*/} needs env with --block-signal (GNU coreutils 8.31 or later); /usr/bin/env" \
    "here is ${found:-one that does not say its version}: nothing run" >&2
  exit 1
fi
# The exec hands the script itself to Python through env, which holds the stops from the start,
# so that none is lost as the interpreter starts. Each trap goes on a line of its own: the shell
# then runs the trap of a stop that came meanwhile while that trap still stands (let go on one
# line, such a stop is dropped). The exec sets the traps still standing back to their defaults;
# under bash SIGQUIT's stays to it, as bash ignores SIGQUIT untrapped. From its default on, a stop
# ends the shell as it ends any program.
trap - INT
trap - HUP
trap - TERM
[ -n "${BASH_VERSION:-}" ] || trap - QUIT
exec /usr/bin/env --block-signal=HUP,INT,QUIT,TERM python3 -S -B "${BASH_SOURCE:-$0}" \
  "${0##*/}" "$@"
"""
import os
import sys

# The kit's library beside this file's real path (a link to the script works; a copy elsewhere
# cannot find it), read by the Python that env found: an older one is said (new_enough).
sys.path[0] = os.path.join(sys.path[0], "lib")
try:
    import new_enough  # noqa: F401
except ImportError:
    sys.exit("%s: the kit's library is expected in %s, beside the script: run the kit's own "
             "script, a link to it, or a copy in its folder: nothing run"
             % (os.path.basename(sys.argv[0]), sys.path[0]))
import run_step  # noqa: E402

run_step.start("cga_run.sh")
