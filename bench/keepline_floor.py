#!/usr/bin/env python3
"""keepline against its floor, side by side: for each generated score, the
median of five alternated runs of `keepline top` and of the bare parse and
save (xmlfloor) with the same XML library, wall time and peak RSS, and
keepline's ratio to the floor. With --instructions, also the instructions
each executes once under callgrind (valgrind), which the load of a shared
machine does not change: the figure to compare steps by (scores under
50 MB only: the largest would take minutes).

  keepline_floor.py KEEPLINE XMLFLOOR WORKDIR [--runs N] [--instructions]"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
keepline, floor, work = sys.argv[1:4]
runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
instructions = "--instructions" in sys.argv
os.makedirs(work, exist_ok=True)

# name, generator arguments
scores = [
    ("10 MB, piano", ["--staves", "2", "--megabytes", "10"]),
    ("8 staves x 1,000 measures", ["--staves", "8", "--measures", "1000"]),
    ("100 MB, piano", ["--staves", "2", "--megabytes", "100"]),
]


def run(argv):
    """Wall seconds and peak RSS (MiB) of one process."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)} failed: {err.strip()}")
    return seconds, usage.ru_maxrss / 1024.0


def counted(argv):
    """Instructions one run executes, from callgrind's summary line."""
    out = os.path.join(work, "callgrind.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, *argv],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if os.path.exists(out):
        os.remove(out)
    for line in proc.stderr.splitlines():
        if "refs:" in line:
            return int(line.split("refs:")[1].replace(",", ""))
    sys.exit(f"bench: no instruction count for {' '.join(argv)}: {proc.stderr.strip()[-200:]}")


print(f"keepline top against its floor (parse and save with the same XML library); median of {runs} runs")
print(f"{'score':28} {'size':>8} {'keepline':>10} {'floor':>8} {'ratio':>6} {'keepline RSS':>13} {'floor RSS':>10} {'ratio':>6}")
for name, args in scores:
    path = os.path.join(work, "real-" + "-".join(args[1::2]) + ".musicxml")
    if not os.path.exists(path):
        subprocess.check_call([sys.executable, os.path.join(here, "make_realistic.py"), *args, path])
    out_k, out_f = path + ".top", path + ".floor"
    k, f = [], []
    for _ in range(runs):
        k.append(run([keepline, "top", path, "-o", out_k]))
        f.append(run([floor, path, out_f]))
    kt, kr = statistics.median(x[0] for x in k), statistics.median(x[1] for x in k)
    ft, fr = statistics.median(x[0] for x in f), statistics.median(x[1] for x in f)
    size = os.path.getsize(path) / 1e6
    print(f"{name:28} {size:6.1f}MB {kt:9.3f}s {ft:7.3f}s {kt / ft:5.2f}x {kr:10.0f}MiB {fr:7.0f}MiB {kr / fr:5.2f}x")
    if instructions and size < 50:  # the 100 MB score would take minutes under callgrind
        ki = counted([keepline, "top", path, "-o", out_k])
        fi = counted([floor, path, out_f])
        print(f"{'':28} {'':8} {ki / 1e6:8.0f}M {fi / 1e6:6.0f}M {ki / fi:5.2f}x  instructions")
    for p in (out_k, out_f):
        if os.path.exists(p):
            os.remove(p)
