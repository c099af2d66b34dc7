#!/usr/bin/python3
"""Runs glialink on the synthetic stacks of truth_stacks.py in each tracing mode, scores the
results with truth_score.py and prints the table of doc/accuracy.md.

    accuracy_table.py GLIALINK OUT_FOLDER [--runs N] [--modes design sensitive]
                      [--add "name = value" ...] [--seed-offset K]

Each mode's run of a stack goes into OUT_FOLDER/<stack>/<mode>/ with a copy of the stack's
parameters and `tracing = "<mode>"` added (nothing added for "design", so that it is the
parameter file as the generator writes it); --add puts further lines into every mode's file,
for trying single settings. --seed-offset adds K to every stack's seed: stacks of the same
kinds with other cells, to check that a change is not tuned to the six stacks. The time is
the median wall time of N runs.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import truth_score  # noqa: E402
import truth_stacks  # noqa: E402


def run_mode(glialink, stack, mode, runs, added):
    folder = stack / mode
    folder.mkdir(exist_ok=True)
    text = (stack / "params.txt").read_text().replace('"volume.tif"', '"../volume.tif"')
    if mode != "design":
        text += f'tracing = "{mode}"\n'
    text += "".join(line + "\n" for line in added)
    (folder / "params.txt").write_text(text)
    times = []
    for _ in range(runs):
        started = time.monotonic()
        with open(folder / "console.txt", "wb") as console:
            subprocess.run([glialink, "params.txt"], cwd=folder, stdout=console, check=True)
        times.append(time.monotonic() - started)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("glialink")
    parser.add_argument("out")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--modes", nargs="+", default=["design", "sensitive"])
    parser.add_argument("--add", action="append", default=[], metavar="LINE")
    parser.add_argument("--seed-offset", type=int, default=0, metavar="K")
    args = parser.parse_args()
    glialink = str(pathlib.Path(args.glialink).resolve())
    out = pathlib.Path(args.out)
    print("| stack | mode | somas found / true | soma precision | soma recall | coverage | "
          "skeleton coverage | own-cell precision | any-cell precision | crossings right | median length ratio "
          "(range) | covered-part length ratio | time (s) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, layout in truth_stacks.STACKS.items():
        stack = out / name
        layout = dict(layout, seed=layout["seed"] + args.seed_offset)
        truth = truth_stacks.write_stack(stack, name, layout)
        for mode in args.modes:
            seconds = run_mode(glialink, stack, mode, args.runs, args.add)
            s = truth_score.score(truth, stack / mode / "results")
            print(f"| {name} | {mode} | {s['somas_found']} / {s['somas_true']} | "
                  f"{s['soma_precision']:.2f} | {s['soma_recall']:.2f} | {s['coverage']:.2f} | "
                  f"{s['skeleton_coverage']:.2f} | {s['own_cell_precision']:.2f} | {s['any_cell_precision']:.2f} | "
                  f"{s['crossings_right']} / {s['crossings']} | "
                  f"{s['length_ratio_median']:.2f} ({s['length_ratio_min']:.2f}-"
                  f"{s['length_ratio_max']:.2f}) | {s['covered_part_ratio_median']:.3f} | "
                  f"{seconds:.2f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
