"""The SVG figures that glialink writes with its results, on a generated volume: well-formed
XML with one Sholl curve per cell with a profile, one panel per soma, the projection image
the same pixels as report.html's, a scale bar in the unit of the results, the same bytes for
any number of threads, and on a block that cuts a cell the flags of every panel and of its
caption in report.html those of the cell's row of somas.csv. GLIALINK_EXECUTABLE and GLIALINK_MAKE_EXAMPLE name the programs."""

import base64
import csv
import io
import json
import os
import subprocess
import xml.etree.ElementTree as ElementTree

import numpy
import pytest
from matplotlib import image as matplotlib_image

GLIALINK = os.environ["GLIALINK_EXECUTABLE"]
MAKE_EXAMPLE = os.environ["GLIALINK_MAKE_EXAMPLE"]
SVG = "{http://www.w3.org/2000/svg}"


def run(folder, name, extra):
    params = folder / f"{name}.txt"
    params.write_text((folder / "params.txt").read_text() + f"output_dir = '{name}'\n" + extra)
    done = subprocess.run([GLIALINK, str(params)], cwd=folder, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    return folder / name


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("figures")
    subprocess.run([MAKE_EXAMPLE, "--size", "16x700x720", "--cells", "4", "--seed", "5",
                    "--volume", "volume.tif", "--params", "params.txt"], cwd=folder, check=True,
                   capture_output=True)
    calibrated = run(folder, "calibrated", "voxel_size = [1.0, 0.25, 0.25]\nthreads = 1\n")
    # A block whose first column passes through the centroid of the leftmost soma.
    first_col = int(min(float(row["centroid_col_vx"]) for row in somas(calibrated)))
    return {
        "calibrated": calibrated,
        "threads": run(folder, "threads", "voxel_size = [1.0, 0.25, 0.25]\nthreads = 4\n"),
        "voxels": run(folder, "voxels", ""),
        "cut": run(folder, "cut", "voxel_size = [1.0, 0.25, 0.25]\n"
                   f"region = [[0, 16], [0, 700], [{first_col}, 720]]\n"),
    }


def figures(out):
    return sorted(p.name for p in out.iterdir() if p.name.startswith("figure_"))


def somas(out):
    with open(out / "somas.csv", newline="") as file:
        return list(csv.DictReader(file))


def test_one_panel_per_soma_and_every_figure_is_well_formed_xml(runs):
    out = runs["calibrated"]
    uids = [row["uid"] for row in somas(out)]
    assert len(uids) >= 2
    assert figures(out) == sorted(["figure_projection.svg", "figure_sholl.svg"]
                                  + [f"figure_cell_{u}.svg" for u in uids])
    for name in figures(out):
        root = ElementTree.parse(out / name).getroot()
        assert root.tag == SVG + "svg", name
        assert float(root.get("width")) > 0 and float(root.get("height")) > 0


def test_sholl_figure_has_one_curve_per_cell_with_a_profile(runs):
    out = runs["calibrated"]
    with open(out / "sholl.csv", newline="") as file:
        profiled = {row["soma_uid"] for row in csv.DictReader(file)}
    root = ElementTree.parse(out / "figure_sholl.svg").getroot()
    curves = [p.get("id") for p in root.iter(SVG + "polyline") if p.get("class") == "sholl-curve"]
    assert sorted(curves) == sorted(f"sholl-cell-{u}" for u in profiled)
    labels = [t.text for t in root.iter(SVG + "text")]
    assert "distance from the soma (µm)" in labels and "intersections" in labels


def test_projection_shows_every_cell_and_the_pixels_of_the_report(runs):
    out = runs["calibrated"]
    root = ElementTree.parse(out / "figure_projection.svg").getroot()
    uids = [row["uid"] for row in somas(out)]
    ids = {e.get("id") for e in root.iter() if e.get("id")}
    assert {f"outline-{u}" for u in uids} <= ids
    texts = [t.text for t in root.iter(SVG + "text")]
    assert all(texts.count(u) == 2 for u in uids)  # halo and text
    assert sum(t.endswith(" µm") for t in texts) == 2
    href = next(root.iter(SVG + "image")).get("href")
    assert href.startswith("data:image/png;base64,")
    pixels = matplotlib_image.imread(io.BytesIO(base64.b64decode(href.split(",", 1)[1])),
                                     format="png")
    page = (out / "report.html").read_text(encoding="utf-8")
    start = page.index('<script type="application/json" id="report-data">')
    data = json.loads(page[page.index(">", start) + 1: page.index("</script>", start)])
    projection = data["projection"]
    assert pixels.shape[:2] == (projection["rows"], projection["cols"])
    expected = numpy.frombuffer(base64.b64decode(projection["bytes"]), dtype=numpy.uint8)
    assert numpy.array_equal(numpy.round(pixels * 255).astype(numpy.uint8).ravel(), expected)


def test_without_a_voxel_size_the_scale_bar_is_in_voxels(runs):
    for name in ["figure_projection.svg", "figure_cell_1.svg"]:
        root = ElementTree.parse(runs["voxels"] / name).getroot()
        assert any(t.text.endswith(" voxels") for t in root.iter(SVG + "text")), name
    root = ElementTree.parse(runs["voxels"] / "figure_sholl.svg").getroot()
    assert "distance from the soma (voxels)" in [t.text for t in root.iter(SVG + "text")]


def test_same_bytes_for_any_number_of_threads(runs):
    one, four = runs["calibrated"], runs["threads"]
    assert figures(one) == figures(four)
    for name in figures(one):
        assert (one / name).read_bytes() == (four / name).read_bytes(), name


FLAG_WORDS = {"touches the lateral edge": ("touches_lateral_edge", "1"),
              "touches the depth edge": ("touches_depth_edge", "1"),
              "no tree": ("has_tree", "0")}


def gallery(out):
    page = (out / "report.html").read_text(encoding="utf-8")
    start = page.index('<script type="application/json" id="report-data">')
    data = json.loads(page[page.index(">", start) + 1: page.index("</script>", start)])
    return {str(panel["uid"]): panel["flags"] for panel in data["panels"]}


@pytest.mark.parametrize("name", ["cut", "calibrated"])
def test_panel_and_gallery_flags_are_those_of_somas_csv(runs, name):
    out = runs[name]
    rows = somas(out)
    captions = gallery(out)
    assert sorted(captions) == sorted(row["uid"] for row in rows)
    for row in rows:
        uid = row["uid"]
        expected = [word for word, (column, value) in FLAG_WORDS.items() if row[column] == value]
        assert captions[uid] == expected, f"cell {uid}"
        texts = [t.text for t in ElementTree.parse(out / f"figure_cell_{uid}.svg").getroot()
                 .iter(SVG + "text")]
        assert [t for t in dict.fromkeys(texts) if t in FLAG_WORDS] == expected, f"cell {uid}"
    if name == "cut":
        # The cut cell is on the block's first column; the table must show it.
        assert any(row["touches_lateral_edge"] == "1" for row in rows)
