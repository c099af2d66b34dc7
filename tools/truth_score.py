#!/usr/bin/python3
"""Scores a result folder of glialink against the truth.json of its stack.

    truth_score.py TRUTH_JSON RESULT_FOLDER [--json]

Distances are in voxels, along the voxel grid (a depth step counts 1 whatever the voxel
depth); lengths are in micrometres. Reported:
  soma precision and recall  a found soma matches the true soma whose ellipsoid (1.25 times
                             its radii) holds its centroid, each true soma at most once;
  coverage                   the share of true centre-line length within 2 voxels of the
                             tree (SWC) of the found soma matched to its own cell;
  own-cell precision         the share of the trees' length within 2 voxels of their own
                             cell's centre lines or soma; any-cell precision: of any cell's;
  crossings right            a crossing is right when, for both of its processes, the true
                             line past the crossing is covered at least half by its own
                             cell's tree and less than half by the other's: 12 voxels of it
                             from 3 voxels past the crossing, leaving out the line within 2
                             voxels of the other process (at a shallow crossing the two
                             lines are too close there to tell apart), and starting where
                             it is first farther than that;
  on other tree              the share of true centre-line length not within 2 voxels of its
                             own cell's tree but within 2 voxels of another tree: line lost
                             to the wrong cell rather than left unattached or undetected;
  skeleton coverage          the share of true centre-line length within 2 voxels of any
                             skeleton voxel (extension_labels.tif), attached or not: what
                             detection found before the connection phases;
  length ratio               per matched cell, process_length_um over the true length of its
                             processes (the median and the range); the covered-part ratio
                             is the tree length near the own cell's lines over the true
                             length near the tree, which leaves missed processes out
                             (and the line within 2 voxels past a tree's ends, which the
                             tree stops short of).
"""

import argparse
import csv
import json
import math
import pathlib
import statistics
import sys

import numpy
import tifffile
from scipy.spatial import cKDTree

NEAR = 2.0  # voxels
SAMPLE = 0.25  # voxels between samples of a line


def densified(points):
    """Samples every SAMPLE voxels along a polyline, and the length in voxels each stands for."""
    points = numpy.asarray(points, float)
    if len(points) < 2:
        return points.reshape(-1, 3), numpy.zeros(len(points))
    out, weights = [], []
    for a, b in zip(points[:-1], points[1:]):
        n = max(1, int(math.ceil(numpy.linalg.norm(b - a) / SAMPLE)))
        t = (numpy.arange(n) + 0.5) / n
        out.append(a + (b - a) * t[:, None])
        weights.append(numpy.full(n, 1.0 / n))
    return numpy.concatenate(out), numpy.concatenate(weights)


def um_lengths(samples_from, samples_to, voxel):
    return numpy.linalg.norm((samples_to - samples_from) * voxel, axis=1)


def line_samples(points, voxel):
    """Samples of a line with the micrometre length each stands for."""
    points = numpy.asarray(points, float)
    samples, fractions = densified(points)
    if len(points) < 2:
        return samples, fractions
    seg = um_lengths(points[:-1], points[1:], voxel)
    counts = [max(1, int(math.ceil(numpy.linalg.norm(b - a) / SAMPLE)))
              for a, b in zip(points[:-1], points[1:])]
    return samples, numpy.repeat(seg / numpy.array(counts), counts)


def read_nodes(path, voxel):
    """The SWC nodes by index: type, position in voxels, parent."""
    nodes = {}
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        index, kind, x, y, z, _radius, parent = line.split()
        nodes[int(index)] = (int(kind), numpy.array([float(z), float(y), float(x)]) / voxel,
                             int(parent))
    return nodes


def tree_ends(path, voxel):
    """The ends of a tree's process edges, each with the direction pointing out of the tree:
    the tips, and the first nodes next to the soma (whose edge from the soma is not counted)."""
    nodes = read_nodes(path, voxel)
    children = {}
    for index, (_kind, _at, parent) in nodes.items():
        children.setdefault(parent, []).append(index)
    ends = []
    for index, (kind, at, parent) in nodes.items():
        if kind == 1 or parent < 0:
            continue
        if nodes[parent][0] == 1:
            if index in children:
                ends.append((at, at - nodes[children[index][0]][1]))
        elif index not in children:
            ends.append((at, at - nodes[parent][1]))
    return ends


def past_ends(tree_points, ends, query):
    """Whether each query point lies beyond an end of the tree, within NEAR of it and with
    that end as its nearest part of the tree: line that the tree stops short of."""
    beyond = numpy.zeros(len(query), bool)
    if len(tree_points) == 0 or len(query) == 0:
        return beyond
    to_tree, _ = cKDTree(tree_points).query(query)
    for at, out in ends:
        offset = query - at
        reach = numpy.linalg.norm(offset, axis=1)
        beyond |= (reach <= NEAR) & (offset @ out > 0.0) & (to_tree >= reach - SAMPLE)
    return beyond


def read_swc(path, voxel):
    """The process edges of a tree as sample points (voxels) with micrometre weights."""
    nodes = read_nodes(path, voxel)
    samples, weights = [], []
    for index, (kind, at, parent) in nodes.items():
        if parent < 0 or nodes[parent][0] == 1:
            continue  # the soma node and the edges from it, as process_length_um counts
        s, w = line_samples([nodes[parent][1], at], voxel)
        samples.append(s)
        weights.append(w)
    if not samples:
        return numpy.zeros((0, 3)), numpy.zeros(0)
    return numpy.concatenate(samples), numpy.concatenate(weights)


def near(tree_points, query, radius=NEAR):
    """Whether each query point is within `radius` of a tree point."""
    if len(tree_points) == 0 or len(query) == 0:
        return numpy.zeros(len(query), bool)
    distance, _ = cKDTree(tree_points).query(query, distance_upper_bound=radius + 1e-9)
    return distance <= radius


def inside_soma(soma, points, voxel, scale=1.0):
    centre = numpy.asarray(soma["centre_vx"]) * voxel
    radii = numpy.asarray(soma["radii_um"]) * scale
    return (((points * voxel - centre) / radii) ** 2).sum(axis=1) <= 1.0


def score(truth, folder):
    voxel = numpy.asarray(truth["voxel_size_um"], float)
    somas = truth["somas"]
    rows = list(csv.DictReader((folder / "somas.csv").open()))
    # Soma matching: each found soma to the true soma holding its centroid.
    match = {}  # found uid -> true cell
    for row in rows:
        centroid = numpy.array([[float(row["centroid_depth_vx"]), float(row["centroid_row_vx"]),
                                 float(row["centroid_col_vx"])]])
        for soma in somas:
            if soma["cell"] not in match.values() and inside_soma(soma, centroid, voxel, 1.25)[0]:
                match[int(row["uid"])] = soma["cell"]
                break
    found_of_cell = {cell: uid for uid, cell in match.items()}

    trees = {}  # cell -> samples, weights of its matched tree
    other_trees = []  # trees of unmatched somas
    found_path = {}  # cell -> SWC of its matched tree
    for row in rows:
        uid = int(row["uid"])
        path = folder / f"soma_{uid}.swc"
        tree = read_swc(path, voxel) if path.exists() else (numpy.zeros((0, 3)), numpy.zeros(0))
        if uid in match:
            trees[match[uid]] = tree
            found_path[match[uid]] = path
        else:
            other_trees.append(tree)

    processes = truth["processes"]
    lines = {p["id"]: line_samples(p["points_vx"], voxel) for p in processes}
    cells = sorted({s["cell"] for s in somas})
    empty = (numpy.zeros((0, 3)), numpy.zeros(0))

    # Coverage, and the true line that lies on another cell's tree instead.
    covered = on_other = total = 0.0
    true_length = {cell: 0.0 for cell in cells}
    for p in processes:
        samples, weights = lines[p["id"]]
        tree = trees.get(p["cell"], empty)[0]
        own_near = near(tree, samples)
        other_near = numpy.zeros(len(samples), bool)
        for other in [t for cell, t in trees.items() if cell != p["cell"]] + other_trees:
            other_near |= near(other[0], samples)
        covered += weights[own_near].sum()
        on_other += weights[~own_near & other_near].sum()
        total += weights.sum()
        true_length[p["cell"]] += weights.sum()

    skeleton_covered = float("nan")
    labels_path = folder / "extension_labels.tif"
    if labels_path.exists():
        skeleton = numpy.argwhere(tifffile.imread(labels_path) > 0).astype(float)
        skeleton_covered = sum(lines[p["id"]][1][near(skeleton, lines[p["id"]][0])].sum()
                               for p in processes) / total

    # Own-cell and any-cell precision.
    truth_points = {cell: numpy.concatenate(
        [lines[p["id"]][0] for p in processes if p["cell"] == cell] or [numpy.zeros((0, 3))])
        for cell in cells}
    all_truth = numpy.concatenate(list(truth_points.values()))
    own = anywhere = tree_total = 0.0
    covered_part = {}
    for cell, (samples, weights) in trees.items():
        near_own = near(truth_points[cell], samples) | inside_soma(somas[cell], samples, voxel, 1.3)
        near_any = near(all_truth, samples) | numpy.any(
            [inside_soma(s, samples, voxel, 1.3) for s in somas], axis=0)
        own += weights[near_own].sum()
        anywhere += weights[near_any].sum()
        tree_total += weights.sum()
        ends = tree_ends(found_path[cell], voxel) if len(samples) else []
        truth_near = sum(lines[p["id"]][1][near(samples, lines[p["id"]][0]) &
                                           ~past_ends(samples, ends, lines[p["id"]][0])].sum()
                         for p in processes if p["cell"] == cell)
        if truth_near > 0:
            covered_part[cell] = weights[near_own].sum() / truth_near
    for samples, weights in other_trees:
        tree_total += weights.sum()
        anywhere += weights[near(all_truth, samples)].sum()

    # Crossings.
    by_id = {p["id"]: p for p in processes}

    def beyond(process, at, other):
        points, _ = densified(process["points_vx"])
        distance = numpy.linalg.norm((points - numpy.asarray(at)), axis=1)
        closest = int(numpy.argmin(distance))
        along = numpy.cumsum(numpy.r_[0.0, numpy.linalg.norm(numpy.diff(points, axis=0), axis=1)])
        offset = along - along[closest]
        apart = (offset >= 3.0) & ~near(densified(other["points_vx"])[0], points)
        if not apart.any():
            return points[:0]
        start = offset[apart].min()
        return points[apart & (offset <= start + 12.0)]

    crossings_right = 0
    for crossing in truth["crossings"]:
        right = True
        for i, j in (crossing["processes"], crossing["processes"][::-1]):
            stretch = beyond(by_id[i], crossing["at_vx"], by_id[j])
            own_tree = trees.get(by_id[i]["cell"], empty)[0]
            other_tree = trees.get(by_id[j]["cell"], empty)[0]
            if len(stretch) == 0:
                continue
            if near(own_tree, stretch).mean() < 0.5 or near(other_tree, stretch).mean() >= 0.5:
                right = False
        crossings_right += right

    ratios = {}
    for row in rows:
        uid = int(row["uid"])
        if uid in match and row.get("process_length_um") and true_length[match[uid]] > 0:
            ratios[match[uid]] = float(row["process_length_um"]) / true_length[match[uid]]

    def median(values):
        return statistics.median(values) if values else float("nan")

    return dict(
        somas_true=len(somas),
        somas_found=len(rows),
        soma_precision=len(match) / len(rows) if rows else float("nan"),
        soma_recall=len(found_of_cell) / len(somas) if somas else float("nan"),
        coverage=covered / total if total else float("nan"),
        skeleton_coverage=skeleton_covered,
        on_other_tree=on_other / total if total else float("nan"),
        own_cell_precision=own / tree_total if tree_total else float("nan"),
        any_cell_precision=anywhere / tree_total if tree_total else float("nan"),
        crossings=len(truth["crossings"]),
        crossings_right=crossings_right,
        length_ratio_median=median(list(ratios.values())),
        length_ratio_min=min(ratios.values(), default=float("nan")),
        length_ratio_max=max(ratios.values(), default=float("nan")),
        covered_part_ratio_median=median(list(covered_part.values())),
        true_length_um=total,
        tree_length_um=tree_total,
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("truth")
    parser.add_argument("results")
    parser.add_argument("--json", action="store_true", help="one JSON object instead of lines")
    args = parser.parse_args()
    try:
        truth = json.loads(pathlib.Path(args.truth).read_text())
        result = score(truth, pathlib.Path(args.results))
    except (OSError, ValueError, KeyError) as error:
        print(f"truth_score: {error}", file=sys.stderr)
        return 1
    if args.json:
        print(json.dumps(result))
    else:
        for key, value in result.items():
            print(f"{key}: {value:.4g}" if isinstance(value, float) else f"{key}: {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
