#!/usr/bin/env python3
"""The figures the machine's speed is judged by, from one benchmark run,
against their targets.

Runs build/bench/brindle_bench once over the judged benchmarks with
repetitions, pinned to one core when asked, and prints each figure's median
beside its target. Timings move with the machine's load: pin the run to a
quiet core and repeat it; tools/bench_callgrind.py gives counts that do not
move.

Usage: tools/bench_figures.py [--build DIR] [--cpu K] [--repetitions N]
"""
import argparse
import json
import os
import subprocess
import sys

# (benchmark, figure, how to read it from the median, target or None for a
# figure shown beside the others, higher is better)
FIGURES = [
    ("BM_FrameHeadlessCpuBound", "headless frames/s", lambda b: b["items_per_second"], 3005, True),
    ("BM_BridgeVsInterpMix/manual_time", "bridge / bare interpreter per instruction",
     lambda b: b["bridge_over_interp"], 2, False),
    ("BM_ApuEmulatedSecondEightVoicesEcho", "ms per emulated second (8 voices, echo)",
     lambda b: 32000 / b["items_per_second"] * 1000, 10, False),
    ("BM_InterpMixInlineFlatBus", "interpreter M instructions/s", lambda b: b["items_per_second"] / 1e6, 150, True),
    ("BM_InterpMixWordCallbacks", "interpreter M instructions/s (callbacks)", lambda b: b["items_per_second"] / 1e6,
     None, True),
    ("BM_FrameRenderedPerPixel", "rendered frames/s (per-pixel)", lambda b: b["items_per_second"], 600, True),
    ("BM_PpuOptimizedFrameMode1", "ms per frame drawn (optimized renderer)", lambda b: 1000 / b["items_per_second"], 0.3,
     False),
]
FILTER = "BM_(FrameHeadlessCpuBound|BridgeVsInterpMix|ApuEmulatedSecondEightVoicesEcho|InterpMixInlineFlatBus|" \
         "InterpMixWordCallbacks|FrameRenderedPerPixel|PpuOptimizedFrameMode1)(/|$)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--cpu", type=int, default=None, help="pin the run to this core")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "brindle_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"bench_figures: no {binary}; build the tree first")
    command = [binary, f"--benchmark_filter={FILTER}", f"--benchmark_repetitions={args.repetitions}",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    if args.cpu is not None:
        command = ["taskset", "-c", str(args.cpu)] + command
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit(f"bench_figures: the benchmarks failed ({result.returncode})")
    medians = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("error_occurred"):
            raise SystemExit(f"bench_figures: {run['name']}: {run.get('error_message')}")
        if run.get("aggregate_name") == "median" or args.repetitions == 1:
            medians[run["run_name"]] = run
    print(f"{'figure':44} {'median':>10} {'target':>10}  met")
    for name, figure, read, target, higher in FIGURES:
        if name not in medians:
            raise SystemExit(f"bench_figures: {name} did not report")
        value = read(medians[name])
        if target is None:
            print(f"{figure:44} {value:10.2f} {'':>10}")
            continue
        met = value >= target if higher else value <= target
        bound = ">=" if higher else "<="
        print(f"{figure:44} {value:10.2f} {bound}{target:8}  {'yes' if met else 'no'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
