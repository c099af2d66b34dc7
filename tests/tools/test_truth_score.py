"""The scorer of the synthetic stacks on hand-made truths and result folders, and the truth
the generator writes."""

import json
import pathlib
import sys

import numpy
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import truth_score  # noqa: E402
import truth_stacks  # noqa: E402

VOXEL = [2.0, 1.0, 1.0]

# Two cells side by side; process 0 of cell 0 runs along row 20 from column 10 to 50 and
# crosses process 1 of cell 1, which runs along column 30 from row 0 to 40.
TRUTH = dict(
    voxel_size_um=VOXEL,
    somas=[dict(cell=0, centre_vx=[5, 20, 4], radii_um=[4, 4, 4]),
           dict(cell=1, centre_vx=[5, 2, 30], radii_um=[4, 4, 4])],
    processes=[dict(id=0, cell=0, points_vx=[[5, 20, c] for c in range(10, 51)]),
               dict(id=1, cell=1, points_vx=[[5, r, 30] for r in range(4, 45)])],
    crossings=[dict(processes=[0, 1], at_vx=[5, 20, 30])],
)

ALONG_ROW = [(5, 20, c) for c in range(10, 51)]
ALONG_COL = [(5, r, 30) for r in range(4, 45)]


def write_results(folder, trees, lengths):
    """somas.csv and one SWC per soma: `trees` maps a uid to its chain of voxels."""
    folder.mkdir()
    rows = ["uid,centroid_depth_vx,centroid_row_vx,centroid_col_vx,process_length_um"]
    for uid, (centre, chain) in trees.items():
        rows.append(f"{uid},{centre[0]},{centre[1]},{centre[2]},{lengths.get(uid, '')}")
        lines = [f"1 1 {centre[2]} {centre[1]} {centre[0] * VOXEL[0]} 4 -1"]
        for k, (d, r, c) in enumerate(chain):
            lines.append(f"{k + 2} 7 {c} {r} {d * VOXEL[0]} 1 {k + 1}")
        (folder / f"soma_{uid}.swc").write_text("\n".join(lines) + "\n")
    (folder / "somas.csv").write_text("\n".join(rows) + "\n")


CASES = {
    # name: trees by uid (centroid, chain), process_length_um by uid, expected figures
    "each cell its own line": (
        {1: ((5, 20, 4), ALONG_ROW), 2: ((5, 2, 30), ALONG_COL)}, {1: 40, 2: 40},
        dict(soma_precision=1, soma_recall=1, coverage=1, own_cell_precision=1,
             crossings_right=1, length_ratio_median=1, covered_part_ratio_median=1,
             on_other_tree=0)),
    "the crossing swaps the far halves": (
        {1: ((5, 20, 4), ALONG_ROW[:20] + [(5, r, 30) for r in range(21, 45)]),
         2: ((5, 2, 30), ALONG_COL[:16] + [(5, 20, c) for c in range(31, 51)])}, {},
        # About half of each line, past the crossing, lies on the other cell's tree.
        dict(crossings_right=0, coverage=0.5, on_other_tree=0.5)),
    "half of one line missed, a false soma": (
        {1: ((5, 20, 4), ALONG_ROW[:21]), 2: ((5, 2, 30), ALONG_COL), 3: ((5, 60, 60), [])},
        {1: 20, 2: 40},
        # The 2 voxels of line past the cut tip count as covered, not as covered part.
        dict(soma_precision=2 / 3, soma_recall=1, coverage=(22 + 40) / 80, own_cell_precision=1,
             crossings_right=0, length_ratio_median=0.75, covered_part_ratio_median=1)),
    "one soma missed: its cell's line counts as not covered": (
        {1: ((5, 20, 4), ALONG_ROW)}, {1: 40},
        dict(soma_precision=1, soma_recall=0.5, coverage=0.5, crossings_right=0)),
}


@pytest.mark.parametrize("name", CASES)
def test_scores(tmp_path, name):
    trees, lengths, expected = CASES[name]
    write_results(tmp_path / "results", trees, lengths)
    figures = truth_score.score(TRUTH, tmp_path / "results")
    for key, value in expected.items():
        assert figures[key] == pytest.approx(value, abs=0.02), key


def test_shallow_crossing_is_judged_where_the_lines_part(tmp_path):
    # Process 1 crosses process 0 at column 30, 1 row in 5: within 2 voxels of it for the
    # first 10 voxels past the crossing. Each cell's own line is right; the swapped far
    # halves are wrong.
    row_of = {c: 20 + (c - 30) / 5 for c in range(10, 51)}
    shallow = [(5, row_of[c], c) for c in range(10, 51)]
    truth = dict(TRUTH, processes=[TRUTH["processes"][0],
                                   dict(id=1, cell=1, points_vx=[list(p) for p in shallow])])
    for name, trees, right in (
            ("own lines", {1: ((5, 20, 4), ALONG_ROW), 2: ((5, 2, 30), shallow)}, 1),
            ("swapped", {1: ((5, 20, 4), ALONG_ROW[:20] + shallow[21:]),
                         2: ((5, 2, 30), shallow[:20] + ALONG_ROW[21:])}, 0)):
        folder = tmp_path / name
        write_results(folder, trees, {})
        assert truth_score.score(truth, folder)["crossings_right"] == right, name


def test_tree_along_another_cell_lowers_own_cell_precision(tmp_path):
    # Cell 0's tree runs half its own line, then on along cell 1's (its first 2 voxels
    # still near the own line): half of the tree is another cell's.
    chain = ALONG_ROW[:21] + [(5, r, 30) for r in range(21, 45)]
    write_results(tmp_path / "results", {1: ((5, 20, 4), chain), 2: ((5, 2, 30), [])}, {})
    figures = truth_score.score(TRUTH, tmp_path / "results")
    assert figures["own_cell_precision"] == pytest.approx(22 / 44, abs=0.02)
    assert figures["any_cell_precision"] == pytest.approx(1.0)


def test_depth_steps_count_at_the_voxel_depth(tmp_path):
    truth = dict(TRUTH, processes=[dict(id=0, cell=0, points_vx=[[2, 20, 10], [8, 20, 10]])],
                 crossings=[])
    write_results(tmp_path / "r", {}, {})
    figures = truth_score.score(truth, tmp_path / "r")
    assert figures["true_length_um"] == pytest.approx(12.0)


@pytest.mark.parametrize("name", list(truth_stacks.STACKS))
def test_generated_truth_is_consistent(tmp_path, name):
    truth = truth_stacks.write_stack(tmp_path, name, truth_stacks.STACKS[name])
    shape = numpy.array(truth["shape"])
    assert json.loads((tmp_path / "truth.json").read_text()) == truth
    assert (tmp_path / "volume.tif").exists() and (tmp_path / "params.txt").exists()
    cells = {s["cell"] for s in truth["somas"]}
    assert len(cells) >= 4
    for process in truth["processes"]:
        points = numpy.array(process["points_vx"])
        assert process["cell"] in cells
        assert (points >= 0).all() and (points <= shape - 1).all()
        steps = numpy.linalg.norm(numpy.diff(points * truth["voxel_size_um"], axis=0), axis=1)
        assert steps.max() < 1.01  # micrometre steps, so the length is the count of steps
    by_id = {p["id"]: p for p in truth["processes"]}
    for crossing in truth["crossings"] + truth["close_approaches"]:
        a, b = crossing["processes"]
        assert by_id[a]["cell"] != by_id[b]["cell"]
    assert truth["crossings"], "every stack holds crossings"
