#!/usr/bin/python3
"""Synthetic stacks of glial cells with their ground truth, for measuring the analysis.

Each stack is a folder holding volume.tif (16-bit, written by tifffile), params.txt and
truth.json: the true centre line of every process as points in voxel coordinates
(depth, row, column), the cell each process belongs to, its radius at both ends, the soma
centres and radii, and the places where processes of two cells cross or come close. The
cells are built in micrometres and sampled on voxels of the stack's size, so that the depth
axis may be coarser than the plane (anisotropy), then blurred by an anisotropic
point-spread function and exposed with shot and read noise.

    truth_stacks.py OUT_FOLDER [--only NAME ...]
"""

import argparse
import json
import math
import pathlib

import numpy
import tifffile

BACKGROUND = 180.0
READ_NOISE = 25.0

# name: voxel depth in um (the plane is 1 um), depths, rows and columns, cells, process
# radius range at the soma and at the tip in um, brightness range of the processes, noise
# gain, crossings and close approaches wanted, branching chance, seed.
STACKS = {
    "clean-isotropic": dict(voxel_depth=1.0, shape=(40, 224, 224), cells=5, radius0=(0.6, 0.9),
                            radius1=(0.4, 0.6), brightness=(1800, 3000), noise=1.0,
                            crossings=2, approaches=1, branching=0.6, seed=11),
    "anisotropic": dict(voxel_depth=2.0, shape=(20, 224, 224), cells=5, radius0=(0.6, 0.9),
                        radius1=(0.4, 0.6), brightness=(1800, 3000), noise=1.0,
                        crossings=2, approaches=1, branching=0.6, seed=12),
    "thin-faint": dict(voxel_depth=2.0, shape=(20, 224, 224), cells=5, radius0=(0.35, 0.5),
                       radius1=(0.2, 0.3), brightness=(900, 1500), noise=1.0,
                       crossings=2, approaches=1, branching=0.6, seed=13),
    "wide-astrocytes": dict(voxel_depth=2.0, shape=(20, 224, 224), cells=4, radius0=(1.4, 2.0),
                            radius1=(0.8, 1.2), brightness=(1500, 2400), noise=1.0,
                            crossings=2, approaches=1, branching=0.9, seed=14),
    "dense-crossings": dict(voxel_depth=2.0, shape=(20, 192, 192), cells=6, radius0=(0.5, 0.8),
                            radius1=(0.35, 0.5), brightness=(1800, 3000), noise=1.0,
                            crossings=5, approaches=3, branching=0.5, seed=15, spacing=50),
    "noisy": dict(voxel_depth=2.0, shape=(20, 224, 224), cells=5, radius0=(0.5, 0.8),
                  radius1=(0.35, 0.5), brightness=(1400, 2200), noise=3.0,
                  crossings=2, approaches=2, branching=0.6, seed=16),
}

PSF_PLANE = 0.5  # standard deviation of the point-spread function in um, in the plane
PSF_DEPTH = 1.2  # and along depth


def unit(v):
    return v / numpy.linalg.norm(v)


class Cell:
    def __init__(self, index, centre, radii):
        self.index = index
        self.centre = numpy.asarray(centre, float)  # um: depth, row, column
        self.radii = numpy.asarray(radii, float)


class Builder:
    def __init__(self, layout):
        self.layout = layout
        self.rng = numpy.random.default_rng(layout["seed"])
        depths, rows, cols = layout["shape"]
        self.extent = numpy.array([depths * layout["voxel_depth"], rows, cols], float)
        self.cells = []
        self.processes = []  # dict(cell, points (um), radius0, radius1, brightness)
        self.crossings = []
        self.approaches = []

    def inside(self, p, margin=3.0):
        return (p[0] >= 1.5 * self.layout["voxel_depth"] and
                p[0] <= self.extent[0] - 1.5 * self.layout["voxel_depth"] and
                margin <= p[1] <= self.extent[1] - margin and margin <= p[2] <= self.extent[2] - margin)

    def place_cells(self):
        rng = self.rng
        for _ in range(2000):
            if len(self.cells) == self.layout["cells"]:
                break
            radii = numpy.array([rng.uniform(3.5, 5.0), rng.uniform(5.0, 7.5), rng.uniform(5.0, 7.5)])
            centre = numpy.array([rng.uniform(radii[0] + 3, self.extent[0] - radii[0] - 3),
                                  rng.uniform(40, self.extent[1] - 40),
                                  rng.uniform(40, self.extent[2] - 40)])
            if all(numpy.linalg.norm((centre - c.centre)[1:]) > self.layout.get("spacing", 62)
                   for c in self.cells):
                self.cells.append(Cell(len(self.cells), centre, radii))

    def grow(self, start, direction, length, wobble=0.12):
        points = [numpy.asarray(start, float)]
        heading = unit(numpy.asarray(direction, float))
        for _ in range(int(length)):
            turn = self.rng.normal(0.0, wobble, 3)
            turn[0] *= 0.3
            heading = unit(heading + turn)
            heading[0] = numpy.clip(heading[0], -0.25, 0.25)
            heading = unit(heading)
            nxt = points[-1] + heading
            if not self.inside(nxt):
                break
            points.append(nxt)
        return numpy.array(points)

    def add(self, cell, points, radius0, radius1, brightness):
        if len(points) < 4:
            return None
        self.processes.append(dict(cell=cell.index, points=points, radius0=radius0,
                                   radius1=radius1, brightness=brightness))
        return len(self.processes) - 1

    def surface_point(self, cell, direction, gap):
        d = unit(direction)
        rho = math.sqrt(sum((d / cell.radii) ** 2))
        return cell.centre + d * (0.85 / rho + gap)

    def cell_processes(self, cell):
        rng, layout = self.rng, self.layout
        count = rng.integers(4, 7)
        base = rng.uniform(0, 2 * math.pi)
        for k in range(count):
            angle = base + 2 * math.pi * k / count + rng.uniform(-0.3, 0.3)
            direction = numpy.array([rng.uniform(-0.15, 0.15), math.cos(angle), math.sin(angle)])
            # A third start a little off the soma: a gap the connection has to bridge.
            gap = rng.uniform(2.0, 3.5) if rng.random() < 0.3 else 0.0
            points = self.grow(self.surface_point(cell, direction, gap), direction,
                               rng.uniform(25, 48))
            r0, r1 = rng.uniform(*layout["radius0"]), rng.uniform(*layout["radius1"])
            b = rng.uniform(*layout["brightness"])
            index = self.add(cell, points, r0, r1, b)
            if index is not None:
                self.branch(cell, index, 1)

    def branch(self, cell, parent_index, level):
        rng = self.rng
        parent = self.processes[parent_index]
        points = parent["points"]
        if len(points) < 14 or rng.random() > self.layout["branching"] / level:
            return
        at = rng.integers(len(points) * 35 // 100, len(points) * 65 // 100)
        heading = unit(points[at + 1] - points[at])
        side = unit(numpy.cross(heading, [1.0, 0.0, 0.0]))
        turn = rng.uniform(0.7, 1.2) * (1 if rng.random() < 0.5 else -1)
        direction = unit(math.cos(turn) * heading + math.sin(turn) * side)
        direction[0] = 0.0
        gap = rng.uniform(2.0, 3.0) if rng.random() < 0.25 else 0.0
        branch = self.grow(points[at] + direction * gap, direction, rng.uniform(12, 26))
        t = at / (len(points) - 1)
        r_at = parent["radius0"] + (parent["radius1"] - parent["radius0"]) * t
        index = self.add(cell, branch, 0.8 * r_at, self.rng.uniform(*self.layout["radius1"]) * 0.9,
                         0.85 * parent["brightness"])
        if index is not None and level < 2:
            self.branch(cell, index, level + 1)

    def process_toward(self, cell, target, overshoot, depth_offset):
        """A process of `cell` that runs straight at `target` and `overshoot` um past it."""
        target = numpy.asarray(target, float) + numpy.array([depth_offset, 0.0, 0.0])
        direction = unit(target - cell.centre)
        start = self.surface_point(cell, direction, 0.0)
        length = numpy.linalg.norm(target - start) + overshoot
        steps = int(length)
        points = numpy.array([start + direction * s for s in range(steps + 1)])
        points = numpy.array([p for p in points if self.inside(p)])
        layout = self.layout
        return self.add(cell, points, self.rng.uniform(*layout["radius0"]),
                        self.rng.uniform(*layout["radius1"]), self.rng.uniform(*layout["brightness"]))

    def crossing_processes(self, wanted, close):
        """Processes reaching into a neighbour's territory across (or beside) one of its
        processes: the places where a cell's tree meets another's."""
        rng = self.rng
        made = 0
        for _ in range(200):
            if made == wanted:
                break
            a, b = rng.choice(len(self.cells), 2, replace=False)
            cell_a, cell_b = self.cells[a], self.cells[b]
            if numpy.linalg.norm((cell_a.centre - cell_b.centre)[1:]) > 110:
                continue
            others = [i for i, p in enumerate(self.processes)
                      if p["cell"] == b and len(p["points"]) > 20]
            if not others:
                continue
            other = others[rng.integers(len(others))]
            along = self.processes[other]["points"]
            point = along[rng.integers(len(along) // 3, 2 * len(along) // 3)]
            if numpy.linalg.norm((point - cell_a.centre)[1:]) > 75:
                continue
            if close:
                # Passes beside the other process, 2.5 to 3.5 um away in the plane.
                side = unit(numpy.cross(unit(point - cell_a.centre), [1.0, 0.0, 0.0]))
                point = point + side * rng.uniform(2.5, 3.5)
                index = self.process_toward(cell_a, point, rng.uniform(8, 14), 0.0)
            else:
                index = self.process_toward(cell_a, point, rng.uniform(10, 16),
                                            rng.uniform(-0.5, 0.5))
            if index is None:
                continue
            (self.approaches if close else self.crossings).append(
                dict(processes=[int(index), int(other)], at_um=point.tolist()))
            made += 1

    def build(self):
        self.place_cells()
        for cell in self.cells:
            self.cell_processes(cell)
        self.crossing_processes(self.layout["crossings"], close=False)
        self.crossing_processes(self.layout["approaches"], close=True)


def render(builder):
    """The noise-free signal on the voxel grid: the maximum of the somas and the tubes, each
    tube a Gaussian of its radius widened by the point-spread function."""
    layout = builder.layout
    vz = layout["voxel_depth"]
    shape = layout["shape"]
    signal = numpy.zeros(shape, numpy.float32)
    zs = numpy.arange(shape[0]) * vz

    def box(centre, reach_z, reach):
        z0 = max(0, int(math.floor((centre[0] - reach_z) / vz)))
        z1 = min(shape[0], int(math.ceil((centre[0] + reach_z) / vz)) + 1)
        r0 = max(0, int(math.floor(centre[1] - reach)))
        r1 = min(shape[1], int(math.ceil(centre[1] + reach)) + 1)
        c0 = max(0, int(math.floor(centre[2] - reach)))
        c1 = min(shape[2], int(math.ceil(centre[2] + reach)) + 1)
        return (slice(z0, z1), slice(r0, r1), slice(c0, c1)), numpy.meshgrid(
            zs[z0:z1], numpy.arange(r0, r1, dtype=float), numpy.arange(c0, c1, dtype=float),
            indexing="ij")

    for cell in builder.cells:
        amplitude = builder.rng.uniform(4500, 6000)
        reach = 1.6 * cell.radii.max()
        where, (z, r, c) = box(cell.centre, reach, reach)
        rho = numpy.sqrt(((z - cell.centre[0]) / cell.radii[0]) ** 2 +
                         ((r - cell.centre[1]) / cell.radii[1]) ** 2 +
                         ((c - cell.centre[2]) / cell.radii[2]) ** 2)
        value = amplitude / (1.0 + numpy.exp((rho - 1.0) / 0.08))
        signal[where] = numpy.maximum(signal[where], value)

    for process in builder.processes:
        points = process["points"]
        n = len(points)
        for i in range(n - 1):
            for s in range(4):
                t = (i + s / 4.0) / (n - 1)
                p = points[i] + (points[i + 1] - points[i]) * (s / 4.0)
                radius = process["radius0"] + (process["radius1"] - process["radius0"]) * t
                amplitude = process["brightness"] * (1.0 - 0.3 * t)
                sigma_plane = math.sqrt(radius ** 2 + PSF_PLANE ** 2)
                sigma_depth = math.sqrt(radius ** 2 + PSF_DEPTH ** 2)
                # A thin process gives less light: its brightness scales with its section.
                amplitude *= min(1.0, (radius / 0.6) ** 2 * 0.6 + 0.4)
                where, (z, r, c) = box(p, 3 * sigma_depth, 3 * sigma_plane)
                value = amplitude * numpy.exp(-((z - p[0]) ** 2 / (2 * sigma_depth ** 2) +
                                                ((r - p[1]) ** 2 + (c - p[2]) ** 2) /
                                                (2 * sigma_plane ** 2)))
                signal[where] = numpy.maximum(signal[where], value)
    return signal


def exposed(signal, noise_gain, seed):
    rng = numpy.random.default_rng(seed + 1000)
    light = BACKGROUND + signal.astype(numpy.float64)
    spread = numpy.sqrt(READ_NOISE ** 2 + light) * noise_gain
    values = light + spread * rng.standard_normal(signal.shape)
    return numpy.clip(numpy.rint(values), 0, 65535).astype(numpy.uint16)


def to_voxels(points_um, vz):
    points = numpy.asarray(points_um, float).copy()
    points[..., 0] /= vz
    return points


def write_stack(folder, name, layout):
    builder = Builder(layout)
    builder.build()
    vz = layout["voxel_depth"]
    volume = exposed(render(builder), layout["noise"], layout["seed"])
    folder.mkdir(parents=True, exist_ok=True)
    tifffile.imwrite(folder / "volume.tif", volume)
    truth = dict(
        name=name,
        shape=list(layout["shape"]),
        voxel_size_um=[vz, 1.0, 1.0],
        coordinates="voxel indices (depth, row, column) of volume.tif",
        somas=[dict(cell=c.index, centre_vx=to_voxels(c.centre, vz).tolist(),
                    radii_um=c.radii.tolist()) for c in builder.cells],
        processes=[dict(id=i, cell=p["cell"], radius_um=[p["radius0"], p["radius1"]],
                        points_vx=numpy.round(to_voxels(p["points"], vz), 4).tolist())
                   for i, p in enumerate(builder.processes)],
        crossings=[dict(processes=x["processes"], at_vx=to_voxels(x["at_um"], vz).tolist())
                   for x in builder.crossings],
        close_approaches=[dict(processes=x["processes"], at_vx=to_voxels(x["at_um"], vz).tolist())
                          for x in builder.approaches],
    )
    (folder / "truth.json").write_text(json.dumps(truth, indent=1) + "\n")
    (folder / "params.txt").write_text(
        f"# Synthetic stack '{name}' with its ground truth in truth.json.\n"
        'data_path = "volume.tif"\n'
        "soma_low_c = 0.35\n"
        "soma_high_c = 0.6\n"
        "ext_low_c = 100.0\n"
        "ext_high_c = 0.1\n"
        "soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]\n"
        "max_straight_sq_dist_c = 100\n"
        "max_weighted_length_c = 0.05\n"
        "min_area_c = 100\n"
        "in_parallel = False\n"
        'region = "all"\n'
        f"voxel_size = [{vz}, 1.0, 1.0]\n"
        "report = False\n"
        'output_dir = "results"\n')
    return truth


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--only", nargs="*", default=None)
    args = parser.parse_args()
    for name, layout in STACKS.items():
        if args.only and name not in args.only:
            continue
        truth = write_stack(pathlib.Path(args.out) / name, name, layout)
        print(f"{name}: {len(truth['somas'])} somas, {len(truth['processes'])} processes, "
              f"{len(truth['crossings'])} crossings, {len(truth['close_approaches'])} close approaches")


if __name__ == "__main__":
    main()
