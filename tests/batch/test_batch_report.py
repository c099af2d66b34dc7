"""glialink-batch report on small hand-made gathered tables: the statistics against scipy,
the Sholl mean and SEM with and without padded profiles, edge cells, the SVG figures, the
bytes of two runs, and the errors. GLIALINK_BATCH names glialink-batch, REPORT_PROGRAM the
report program beside it."""

import csv
import math
import os
import runpy
import subprocess
import types
import xml.etree.ElementTree as ElementTree

import numpy
import pytest
from scipy import stats

BATCH = os.environ["GLIALINK_BATCH"]
PROGRAM = os.environ["REPORT_PROGRAM"]


report_program = types.SimpleNamespace(**runpy.run_path(PROGRAM))

# Two conditions, three animals each, one volume per animal, 1 to 3 cells a volume.
SHEET = [("a1", "ctl", "m1"), ("a2", "ctl", "m2"), ("a3", "ctl", "m3"),
         ("b1", "kd", "m4"), ("b2", "kd", "m5"), ("b3", "kd", "m6")]
# volume, uid, process_length_um, branch_points, touches_lateral_edge
CELLS = [("a1", 1, 10.0, 1, "false"), ("a1", 2, 14.0, 3, "false"),
         ("a2", 1, 13.0, 2, "false"),
         ("a3", 1, 9.0, 1, "false"), ("a3", 2, 11.0, 2, "false"), ("a3", 3, 16.0, 2, "false"),
         ("b1", 1, 20.0, 4, "false"),
         ("b2", 1, 18.0, 5, "false"), ("b2", 2, 25.0, 3, "false"),
         ("b3", 1, 22.0, 5, "false"), ("b3", 2, 30.0, 6, "true")]
# The unit means of the cells above, the edge cell of b3 left out.
UNIT_MEANS = {"process_length_um": {"ctl": [12.0, 13.0, 12.0], "kd": [20.0, 21.5, 22.0]},
              "branch_points": {"ctl": [2.0, 2.0, 5 / 3], "kd": [4.0, 4.0, 5.0]}}
# Unpadded Sholl profiles, radius 1 on: each ends at its last non-zero radius.
PROFILES = {("a1", 1): [2, 1], ("a1", 2): [3, 2, 1], ("a2", 1): [1],
            ("a3", 1): [2], ("a3", 2): [2, 2], ("a3", 3): [1, 1, 1, 1],
            ("b1", 1): [4, 3, 2], ("b2", 1): [3], ("b2", 2): [2, 2, 2],
            ("b3", 1): [5, 1], ("b3", 2): [1]}


def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def make_batch(folder, sheet=SHEET, cells=CELLS, profiles=PROFILES, padded=False,
               edge_column=True):
    """A gathered batch folder and its sample sheet; returns (folder, sheet path)."""
    batch = folder / "batch"
    batch.mkdir()
    header = ["volume", "voxel_size_depth_um", "uid", "process_length_um", "branch_points"]
    if edge_column:
        header.append("touches_lateral_edge")
    write_csv(batch / "somas.csv", header,
              [(v, 1.0, u, length, branches, edge)[: len(header)]
               for v, u, length, branches, edge in cells])
    longest = max(len(p) for p in profiles.values())
    rows = []
    for (volume, uid), profile in profiles.items():
        counts = profile + [0] * (longest - len(profile)) if padded else profile
        rows += [(volume, 1.0, uid, float(k + 1), n) for k, n in enumerate(counts)]
    write_csv(batch / "sholl.csv", ["volume", "voxel_size_depth_um", "soma_uid", "radius_um",
                                    "intersections"], rows)
    sheet_path = folder / "samples.csv"
    write_csv(sheet_path, ["volume", "condition", "animal"], sheet)
    return batch, sheet_path


def run_report(batch, sheet, *options, env=None):
    return subprocess.run([BATCH, "report", str(batch), "--samples", str(sheet),
                           "--by", "condition", *options],
                          capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, **(env or {})))


def hedges_g(a, b):
    na, nb = len(a), len(b)
    pooled = ((na - 1) * numpy.var(a, ddof=1) + (nb - 1) * numpy.var(b, ddof=1)) / (na + nb - 2)
    return (1 - 3 / (4 * (na + nb) - 9)) * (numpy.mean(a) - numpy.mean(b)) / math.sqrt(pooled)


def holm_by_hand(p):
    """Holm for two or three p values, written out."""
    order = sorted(range(len(p)), key=lambda k: p[k])
    adjusted, running = [0.0] * len(p), 0.0
    for rank, k in enumerate(order):
        running = max(running, min(1.0, (len(p) - rank) * p[k]))
        adjusted[k] = running
    return adjusted


class TestStatistics:
    """Two conditions, three units each, unequal cell counts, the animal as the unit."""

    @pytest.fixture(scope="class")
    def report(self, tmp_path_factory):
        batch, sheet = make_batch(tmp_path_factory.mktemp("statistics"))
        done = run_report(batch, sheet, "--unit", "animal")
        assert done.returncode == 0, done.stderr
        return batch / "report", done

    def test_unit_means_are_the_means_of_each_animals_cells(self, report):
        rows = read_csv(report[0] / "unit_means.csv")
        assert list(rows[0])[:3] == ["condition", "unit", "n_cells"]
        assert [(r["condition"], r["unit"], r["n_cells"]) for r in rows] == [
            ("ctl", "m1", "2"), ("ctl", "m2", "1"), ("ctl", "m3", "3"),
            ("kd", "m4", "1"), ("kd", "m5", "2"), ("kd", "m6", "1")]
        for metric, expected in UNIT_MEANS.items():
            got = [float(r[metric]) for r in rows]
            assert got == pytest.approx(expected["ctl"] + expected["kd"], rel=1e-15)

    def test_tests_effect_sizes_and_holm_match_scipy(self, report):
        rows = [r for r in read_csv(report[0] / "statistics.csv")
                if r["metric"] != "sholl_intersections"]
        by_key = {(r["metric"], r["test"]): r for r in rows}
        assert set(by_key) == {(m, t) for m in UNIT_MEANS for t in ("welch_t", "mann_whitney_u")}
        welch_p, mann_whitney_p = [], []
        for metric, groups in UNIT_MEANS.items():
            a, b = groups["ctl"], groups["kd"]
            welch = stats.ttest_ind(a, b, equal_var=False)
            u = stats.mannwhitneyu(a, b, alternative="two-sided")
            row = by_key[(metric, "welch_t")]
            assert float(row["statistic"]) == pytest.approx(welch.statistic, rel=1e-12)
            assert float(row["p_value"]) == pytest.approx(welch.pvalue, rel=1e-12)
            assert float(row["effect_size"]) == pytest.approx(hedges_g(a, b), rel=1e-12)
            assert row["effect_measure"] == "hedges_g"
            row = by_key[(metric, "mann_whitney_u")]
            assert float(row["statistic"]) == pytest.approx(u.statistic, rel=1e-12)
            assert float(row["p_value"]) == pytest.approx(u.pvalue, rel=1e-12)
            assert float(row["effect_size"]) == pytest.approx(2 * u.statistic / 9 - 1, rel=1e-12)
            welch_p.append(welch.pvalue)
            mann_whitney_p.append(u.pvalue)
        for test, p in (("welch_t", welch_p), ("mann_whitney_u", mann_whitney_p)):
            expected = holm_by_hand(p)
            for metric, adjusted in zip(UNIT_MEANS, expected):
                assert float(by_key[(metric, test)]["p_holm"]) == pytest.approx(adjusted,
                                                                                rel=1e-12)

    def test_counts_per_condition_on_every_row(self, report):
        for row in read_csv(report[0] / "statistics.csv"):
            assert (row["n_units_ctl"], row["n_cells_ctl"], row["n_edge_left_out_ctl"]) == \
                ("3", "6", "0")
            assert (row["n_units_kd"], row["n_cells_kd"], row["n_edge_left_out_kd"]) == \
                ("3", "4", "1")

    def test_console_line_and_nothing_on_stderr(self, report):
        assert report[1].stdout == f"wrote the report of 10 cells in 2 conditions into " \
                                   f"'{report[0]}'\n"
        assert report[1].stderr == ""

    @pytest.mark.parametrize("sheet, tests, note", [
        # Three conditions of two units: Kruskal-Wallis.
        ([("a1", "x", "m1"), ("a2", "x", "m2"), ("a3", "y", "m3"), ("b1", "y", "m4"),
          ("b2", "z", "m5"), ("b3", "z", "m6")], ["kruskal_wallis"], ""),
        # One unit in kd: no test, said why.
        ([("a1", "ctl", "m1"), ("a2", "ctl", "m2"), ("a3", "ctl", "m3"), ("b1", "kd", "m4"),
          ("b2", "kd", "m4"), ("b3", "kd", "m4")], [""], "kd: fewer than 2 units"),
        # Three conditions, one of a single unit: the other two are compared.
        ([("a1", "x", "m1"), ("a2", "x", "m2"), ("a3", "y", "m3"), ("b1", "y", "m4"),
          ("b2", "z", "m5"), ("b3", "z", "m5")], ["welch_t", "mann_whitney_u"],
         "z: fewer than 2 units"),
    ])
    def test_test_chosen_by_the_units_per_condition(self, tmp_path, sheet, tests, note):
        batch, sheet_path = make_batch(tmp_path, sheet=sheet)
        done = run_report(batch, sheet_path, "--unit", "animal")
        assert done.returncode == 0, done.stderr
        rows = [r for r in read_csv(batch / "report" / "statistics.csv")
                if r["metric"] == "process_length_um"]
        assert [r["test"] for r in rows] == tests
        assert all(r["note"] == note for r in rows)
        if tests == ["kruskal_wallis"]:
            means = {c: [] for c in "xyz"}
            for r in read_csv(batch / "report" / "unit_means.csv"):
                means[r["condition"]].append(float(r["process_length_um"]))
            h = stats.kruskal(*means.values())
            assert float(rows[0]["statistic"]) == pytest.approx(h.statistic, rel=1e-12)
            assert float(rows[0]["p_value"]) == pytest.approx(h.pvalue, rel=1e-12)
            assert float(rows[0]["effect_size"]) == pytest.approx(h.statistic / 5, rel=1e-12)
        if note:
            page = (batch / "report" / "index.html").read_text(encoding="utf-8")
            assert "no test and no error band, with fewer than 2 units" in page

    def test_without_unit_the_volume_is_the_unit(self, tmp_path):
        sheet = [("a1", "ctl", "m1"), ("a2", "ctl", "m1"), ("a3", "ctl", "m1"),
                 ("b1", "kd", "m2"), ("b2", "kd", "m2"), ("b3", "kd", "m2")]
        batch, sheet_path = make_batch(tmp_path, sheet=sheet)
        assert run_report(batch, sheet_path).returncode == 0
        units = [r["unit"] for r in read_csv(batch / "report" / "unit_means.csv")]
        assert units == ["a1", "a2", "a3", "b1", "b2", "b3"]


class TestSholl:
    def curves(self, tmp_path, padded):
        batch, sheet = make_batch(tmp_path, padded=padded)
        somas = report_program.read_table(str(batch / "somas.csv"), "somas.csv")
        sholl = report_program.read_table(str(batch / "sholl.csv"), "sholl.csv")
        samples = report_program.read_samples(str(sheet), "condition", "animal")
        cells, _ = report_program.select_cells(somas, samples, "condition", "animal", False,
                                               print)
        _, radii, matrix = report_program.sholl_matrix(sholl, cells)
        return radii, report_program.unit_curves_of(cells, matrix)

    @pytest.mark.parametrize("padded", [False, True])
    def test_mean_and_sem_over_the_units_of_padded_profiles(self, tmp_path, padded):
        radii, curves = self.curves(tmp_path, padded)
        assert list(radii) == [1.0, 2.0, 3.0, 4.0]
        # Per animal: the mean over its cells, zero past each cell's last radius.
        ctl = [[2.5, 1.5, 0.5, 0.0], [1.0, 0.0, 0.0, 0.0], [5 / 3, 1.0, 1 / 3, 1 / 3]]
        kd = [[4.0, 3.0, 2.0, 0.0], [2.5, 1.0, 1.0, 0.0], [5.0, 1.0, 0.0, 0.0]]
        for condition, expected in (("ctl", ctl), ("kd", kd)):
            mean, sem = report_program.mean_and_sem(curves[condition])
            assert mean == pytest.approx(numpy.mean(expected, axis=0), rel=1e-14)
            assert sem == pytest.approx(numpy.std(expected, axis=0, ddof=1) / math.sqrt(3),
                                        rel=1e-14, abs=1e-15)

    def test_radius_rows_in_statistics_use_the_padded_unit_curves(self, tmp_path):
        batch, sheet = make_batch(tmp_path)
        assert run_report(batch, sheet, "--unit", "animal").returncode == 0
        rows = [r for r in read_csv(batch / "report" / "statistics.csv")
                if r["metric"] == "sholl_intersections" and r["test"] == "welch_t"]
        assert [r["radius_um"] for r in rows] == ["1.0", "2.0", "3.0", "4.0"]
        welch = stats.ttest_ind([0.5, 0.0, 1 / 3], [2.0, 1.0, 0.0], equal_var=False)
        assert float(rows[2]["statistic"]) == pytest.approx(welch.statistic, rel=1e-12)

    def test_volumes_with_other_radii_are_refused(self, tmp_path):
        batch, sheet = make_batch(tmp_path)
        text = (batch / "sholl.csv").read_text().replace("b1,1.0,1,2.0", "b1,1.0,1,2.5")
        (batch / "sholl.csv").write_text(text)
        done = run_report(batch, sheet)
        assert done.returncode == 1
        assert "the volume 'b1' has other radii than the volumes before it" in done.stderr


class TestEdgeCells:
    @pytest.mark.parametrize("option, kd_cells, left_out, page_says", [
        ((), "4", "1", None),
        (("--include-edge-cells",), "5", "0", "are included (--include-edge-cells)"),
    ])
    def test_cells_touching_the_lateral_edge(self, tmp_path, option, kd_cells, left_out,
                                             page_says):
        batch, sheet = make_batch(tmp_path)
        assert run_report(batch, sheet, "--unit", "animal", *option).returncode == 0
        row = read_csv(batch / "report" / "statistics.csv")[0]
        assert (row["n_cells_kd"], row["n_edge_left_out_kd"]) == (kd_cells, left_out)
        units = {r["unit"]: r["n_cells"] for r in read_csv(batch / "report" / "unit_means.csv")}
        assert units["m6"] == ("2" if option else "1")
        page = (batch / "report" / "index.html").read_text(encoding="utf-8")
        assert "<td>kd</td><td>" + kd_cells + "</td><td>3</td><td>" + \
            ("1" if not option else "0") + "</td>" in page
        if page_says:
            assert page_says in page

    def test_without_the_column_nothing_is_left_out_and_the_page_says_so(self, tmp_path):
        batch, sheet = make_batch(tmp_path, edge_column=False)
        assert run_report(batch, sheet, "--unit", "animal").returncode == 0
        row = read_csv(batch / "report" / "statistics.csv")[0]
        assert (row["n_cells_kd"], row["n_edge_left_out_kd"]) == ("5", "")
        page = (batch / "report" / "index.html").read_text(encoding="utf-8")
        assert "somas.csv has no column touches_lateral_edge" in page


class TestFigures:
    @pytest.fixture(scope="class")
    def two_runs(self, tmp_path_factory):
        folder = tmp_path_factory.mktemp("figures")
        batch, sheet = make_batch(folder)
        assert run_report(batch, sheet, "--unit", "animal").returncode == 0
        first = {p.name: p.read_bytes() for p in (batch / "report" / "figures").iterdir()}
        first["index.html"] = (batch / "report" / "index.html").read_bytes()
        assert run_report(batch, sheet, "--unit", "animal").returncode == 0
        second = {p.name: p.read_bytes() for p in (batch / "report" / "figures").iterdir()}
        second["index.html"] = (batch / "report" / "index.html").read_bytes()
        return first, second

    def test_every_plot_as_svg_and_png(self, two_runs):
        names = sorted(two_runs[0])
        assert names == ["index.html", "metric_branch_points.png", "metric_branch_points.svg",
                         "metric_process_length_um.png", "metric_process_length_um.svg",
                         "sholl_mean.png", "sholl_mean.svg"]
        png = two_runs[0]["sholl_mean.png"]
        assert png.startswith(b"\x89PNG")
        # pHYs: 300 dpi is 11811 pixels a metre on both axes.
        at = png.index(b"pHYs")
        assert png[at + 4: at + 12] == (11811).to_bytes(4, "big") * 2

    def test_svg_parses_and_holds_one_curve_per_cell_and_condition(self, two_runs):
        root = ElementTree.fromstring(two_runs[0]["sholl_mean.svg"])
        ids = [g.get("id") for g in root.iter("{http://www.w3.org/2000/svg}g") if g.get("id")]
        assert len([i for i in ids if i.startswith("cell-curve-")]) == 10
        assert len([i for i in ids if i.startswith("mean-curve-")]) == 2
        assert len([i for i in ids if i.startswith("sem-band-")]) == 2
        strip = ElementTree.fromstring(two_runs[0]["metric_process_length_um.svg"])
        ids = [g.get("id") for g in strip.iter("{http://www.w3.org/2000/svg}g") if g.get("id")]
        assert {"cells-1", "cells-2", "unit-means-1", "unit-means-2"} <= set(ids)
        text = two_runs[0]["metric_process_length_um.svg"].decode()
        assert "<dc:date>" not in text

    def test_two_runs_give_the_same_bytes(self, two_runs):
        first, second = two_runs
        assert first.keys() == second.keys()
        for name in first:
            assert first[name] == second[name], name


class TestErrors:
    @pytest.mark.parametrize("change, arguments, status, message", [
        ("no gather", ("--by", "condition"), 1,
         "somas.csv: not found; run glialink-batch gather first"),
        (None, ("--by", "genotype"), 1,
         "samples.csv: the sample sheet has no column 'genotype' (given with --by)"),
        (None, ("--by", "condition", "--unit", "mouse"), 1,
         "the sample sheet has no column 'mouse' (given with --unit)"),
        (None, ("--unit", "animal"), 2, "report needs --samples SHEET and --by COLUMN"),
        (None, ("--by", "condition", "--colour"), 2, "unknown option '--colour'"),
    ])
    def test_message_and_status(self, tmp_path, change, arguments, status, message):
        batch, sheet = make_batch(tmp_path)
        if change == "no gather":
            (batch / "somas.csv").unlink()
        done = subprocess.run([BATCH, "report", str(batch), "--samples", str(sheet), *arguments],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == status
        assert message in done.stderr
        assert done.stdout == ""
        assert not (batch / "report").exists()

    def test_a_missing_library_names_its_debian_package(self, tmp_path):
        batch, sheet = make_batch(tmp_path)
        blocked = tmp_path / "blocked"
        blocked.mkdir()
        (blocked / "matplotlib.py").write_text("raise ImportError('blocked by the test')\n")
        done = run_report(batch, sheet, env={"PYTHONPATH": str(blocked)})
        assert done.returncode == 1
        assert done.stderr == "glialink-batch: report needs the Debian package " \
                              "python3-matplotlib (apt-get install python3-matplotlib)\n"

    def test_a_failed_report_leaves_the_previous_one(self, tmp_path):
        batch, sheet = make_batch(tmp_path)
        assert run_report(batch, sheet).returncode == 0
        before = (batch / "report" / "statistics.csv").read_bytes()
        (batch / "sholl.csv").write_text("volume,uid\n")
        assert run_report(batch, sheet).returncode == 1
        assert (batch / "report" / "statistics.csv").read_bytes() == before
        assert [p.name for p in batch.iterdir() if p.name.startswith(".report")] == []


class TestVolumeFigures:
    SVG = ('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="96" '
           'height="48" viewBox="0 0 10 5"><rect width="10" height="5" fill="#f00"/></svg>\n')

    @pytest.mark.parametrize("text, status", [(SVG, 0), ("<svg", 1)])
    def test_each_volumes_svg_figures_as_png_at_300_dpi(self, tmp_path, text, status):
        batch, sheet = make_batch(tmp_path)
        (batch / "a1").mkdir()
        (batch / "a1" / "figure_projection.svg").write_text(text)
        (batch / "a1" / "report.html").write_text("<html></html>")
        done = run_report(batch, sheet)
        assert done.returncode == status, done.stderr
        if status:
            assert "a1/figure_projection.svg: cannot draw the figure as PNG" in done.stderr
            assert not (batch / "report").exists()
            return
        png = (batch / "report" / "volumes" / "a1" / "figure_projection.png").read_bytes()
        # 96 x 48 pixels at 96 per inch, drawn at 300 per inch.
        assert png[16:24] == (300).to_bytes(4, "big") + (150).to_bytes(4, "big")
        assert sorted(p.name for p in (batch / "report" / "volumes").iterdir()) == ["a1"]
        page = (batch / "report" / "index.html").read_text(encoding="utf-8")
        assert '<a href="../a1/report.html">a1</a>, <a href="volumes/a1/">its figures as PNG</a>' \
            in page
        assert "a2 (no report.html)" in page
