#!/usr/bin/env python3
"""Instruction counts of the benchmarks under callgrind, which do not depend on
the machine's load the way timings do.

Each benchmark runs on its own under valgrind's callgrind. The benchmarks mark
their timed loop (bench/callgrind_region.h): the counts are zeroed when it
starts and dumped when it ends, under a name carrying the items processed, so
the set-up is left out. Google Benchmark runs a benchmark several times while
it settles the iteration count; the last dump is taken.

Prints, per benchmark, the host instructions (Ir) per item and, where the
benchmark runs the 65816 through the bridge, per interpreted instruction; then
the bridge's cost per emulated instruction over the bare interpreter's.

Usage: tools/bench_callgrind.py [--build DIR] [--min-time SECONDS] [--cpu K]
                                [NAME ...]
NAME defaults to the benchmarks the machine's speed is judged by. Needs
valgrind and a build of build/bench/brindle_bench (RelWithDebInfo).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DEFAULT = [
    "BM_InterpMixInlineFlatBus",
    "BM_InterpMixWordCallbacks",
    "BM_BridgeSchedulerMix",
    "BM_FrameHeadlessCpuBound",
    "BM_FrameRenderedPerPixel",
    "BM_ApuEmulatedSecondEightVoicesEcho",
    "BM_PpuPerPixelFrameMode1",
]
BARE = "BM_InterpMixWordCallbacks"
BRIDGE = "BM_BridgeSchedulerMix"
TRIGGER = re.compile(r"bench=(\S+) items=(\d+) unit=(\S+) instructions=(\d+)")


def last_dump(out_base, name):
    """(Ir, items, unit, instructions) of the last dump the benchmark made."""
    directory, stem = os.path.split(out_base)
    best = None
    for entry in os.listdir(directory):
        match = re.fullmatch(re.escape(stem) + r"\.(\d+)", entry)
        if not match:
            continue
        ir = trigger = None
        with open(os.path.join(directory, entry), encoding="utf-8", errors="replace") as dump:
            for line in dump:
                if line.startswith("desc: Trigger:"):
                    trigger = TRIGGER.search(line)
                elif line.startswith("summary:"):
                    ir = int(line.split()[1])
                    break
        if trigger and trigger.group(1) == name and ir is not None:
            part = int(match.group(1))
            if best is None or part > best[0]:
                best = (part, ir, int(trigger.group(2)), trigger.group(3), int(trigger.group(4)))
    return best[1:] if best else None


def run(binary, name, min_time, cpu, workdir):
    out_base = os.path.join(workdir, name + ".out")
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_base}", binary,
               f"--benchmark_filter={name}$", f"--benchmark_min_time={min_time}"]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0 or "ERROR OCCURRED" in result.stdout:
        sys.stderr.write(result.stdout + result.stderr)
        raise SystemExit(f"bench_callgrind: {name} failed under callgrind")
    dump = last_dump(out_base, name)
    if dump is None:
        raise SystemExit(f"bench_callgrind: {name} left no marked dump: it does not mark its loop, or the bench was "
                         "built before valgrind's header was installed")
    return dump


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*", default=DEFAULT)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--min-time", default="0.5",
                        help="--benchmark_min_time under callgrind; long enough for several iterations")
    parser.add_argument("--cpu", type=int, default=None, help="pin valgrind to this core")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "brindle_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"bench_callgrind: no {binary}; build the tree first")

    results = {}
    with tempfile.TemporaryDirectory(prefix="bench_callgrind.") as workdir:
        for name in args.names:
            results[name] = run(binary, name, args.min_time, args.cpu, workdir)

    print(f"{'benchmark':40} {'items':>9} {'unit':16} {'Ir/item':>14} {'Ir/65816 insn':>14}")
    for name, (ir, items, unit, instructions) in results.items():
        per_item = ir / items if items else 0
        if unit == "instruction":
            per_insn = f"{per_item:14.1f}"
        elif instructions:
            per_insn = f"{ir / instructions:14.1f}"
        else:
            per_insn = f"{'':14}"
        print(f"{name:40} {items:9d} {unit:16} {per_item:14.1f} {per_insn}")
        if instructions:
            print(f"{'':40} {instructions / items:9.0f} 65816 instructions per {unit}")
    if BARE in results and BRIDGE in results:
        bare = results[BARE][0] / results[BARE][1]
        bridge = results[BRIDGE][0] / results[BRIDGE][1]
        print(f"bridge / bare interpreter, Ir per emulated instruction: "
              f"{bridge:.1f} / {bare:.1f} = {bridge / bare:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
