"""The group report of a gathered batch: glialink-batch report runs this program.

It reads DIR/somas.csv and DIR/sholl.csv (written by glialink-batch gather) and a sample
sheet, takes the cells of each condition of one sheet column, averages them per statistical
unit (another sheet column, else the volume), tests the conditions on those unit means with
scipy and draws the figures with matplotlib. It writes DIR/report/ as a whole: index.html,
figures/ (SVG and 300-dpi PNG), unit_means.csv, statistics.csv, and volumes/<name>/ with a
PNG of every SVG figure that glialink wrote with the volume's results (figure_*.svg).

The two SVG files of two runs on the same tables are byte-identical: fixed font, fixed
hash salt, no date, deterministic jitter.
"""

import argparse
import html
import math
import os
import shutil
import sys
import tempfile
import warnings

# Each module and the Debian package that provides it.
REQUIRED_MODULES = (
    ("numpy", "python3-numpy"),
    ("pandas", "python3-pandas"),
    ("scipy", "python3-scipy"),
    ("matplotlib", "python3-matplotlib"),
    ("cairosvg", "python3-cairosvg"),
)
# The PNG copies of each volume's SVG figures: 300 pixels per inch of their display size,
# taken as 96 pixels per inch.
VOLUME_PNG_SCALE = 300 / 96

# The per-cell columns of somas.csv that are compared, in the order of the table; each also
# with _vx in place of _um for a batch without a voxel size.
METRIC_COLUMNS = (
    "volume_um3", "tree_extensions", "tree_end_points", "process_length_um",
    "primary_processes", "branch_points", "terminal_points", "max_branch_order",
    "max_path_distance_um", "max_extent_um", "sholl_max_intersections",
    "sholl_critical_radius_um", "sholl_sum_intersections", "sholl_ending_radius_um",
    "territory_volume_um3", "territory_area_um2", "territory_to_soma_volume",
    "soma_surface_um2", "soma_sphericity", "skeleton_share",
)
EDGE_COLUMN = "touches_lateral_edge"
SHOLL_METRIC = "sholl_intersections"
SPREADSHEET_FORMULA_STARTS = ("=", "+", "-", "@")


class ReportError(Exception):
    """A fault of the inputs, reported as one line with exit status 1."""


def missing_packages():
    """The Debian packages whose modules cannot be imported."""
    missing = []
    for module, package in REQUIRED_MODULES:
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    return missing


def metric_names(columns):
    """The metric columns present, each as named in the table."""
    present = []
    for name in METRIC_COLUMNS:
        for candidate in (name, name.replace("_um", "_vx")):
            if candidate in columns:
                present.append(candidate)
                break
    return present


def axis_label(column):
    """A column name as an axis label with its unit: process_length_um -> 'process length (µm)'."""
    units = (("_um3", "µm³"), ("_um2", "µm²"), ("_um", "µm"), ("_vx3", "voxels³"),
             ("_vx2", "voxels²"), ("_vx", "voxels"))
    for suffix, unit in units:
        if column.endswith(suffix):
            return column[: -len(suffix)].replace("_", " ") + " (" + unit + ")"
    return column.replace("_", " ")


def as_flag(value):
    return str(value).strip().lower() in ("1", "true", "yes")


def read_table(path, what):
    import pandas
    if not os.path.isfile(path):
        raise ReportError(f"{path}: not found; run glialink-batch gather first ({what})")
    try:
        return pandas.read_csv(path, dtype={"volume": str}, keep_default_na=False,
                               na_values=[""])
    except Exception as error:  # pandas raises several kinds for a malformed file
        raise ReportError(f"{path}: cannot read the table: {error}") from None


def read_samples(path, by, unit):
    import pandas
    try:
        sheet = pandas.read_csv(path, dtype=str, keep_default_na=False)
    except FileNotFoundError:
        raise ReportError(f"cannot read the sample sheet '{path}'") from None
    except Exception as error:
        raise ReportError(f"{path}: cannot read the sample sheet: {error}") from None
    for column, option in (("volume", None), (by, "--by"), (unit, "--unit")):
        if column is not None and column not in sheet.columns:
            given = f" (given with {option})" if option else ""
            raise ReportError(f"{path}: the sample sheet has no column '{column}'{given}")
    repeated = sheet["volume"][sheet["volume"].duplicated()]
    if len(repeated):
        raise ReportError(f"{path}: the volume '{repeated.iloc[0]}' has two rows")
    # gather writes a name that would read as a formula with a leading apostrophe.
    sheet["volume"] = [("'" + v) if v.startswith(SPREADSHEET_FORMULA_STARTS) else v
                       for v in sheet["volume"]]
    return sheet


def select_cells(somas, sheet, by, unit, include_edge_cells, warn):
    """The cells with their condition and unit, and the count left out per condition for
    touching the lateral edge (None when the table has no such column)."""
    keep = [c for c in somas.columns if c not in sheet.columns or c == "volume"]
    cells = somas[keep].merge(sheet, on="volume", how="left", validate="many_to_one")
    cells["condition"] = cells[by]
    cells["unit"] = cells["volume"] if unit is None else cells[unit]
    unassigned = cells["condition"].isna() | (cells["condition"] == "") | cells["unit"].isna() \
        | (cells["unit"] == "")
    for volume in sorted(set(cells.loc[unassigned, "volume"])):
        warn(f"the volume '{volume}' has no {by}" + ("" if unit is None else f" or {unit}")
             + " in the sample sheet: its cells are left out")
    cells = cells[~unassigned].copy()
    if EDGE_COLUMN not in cells.columns:
        return cells, None
    edge = cells[EDGE_COLUMN].map(as_flag)
    left_out = {c: int(n) for c, n in edge.groupby(cells["condition"]).sum().items()}
    if include_edge_cells:
        left_out = {c: 0 for c in left_out}
    else:
        cells = cells[~edge].copy()
    return cells, left_out


def sholl_matrix(sholl, cells):
    """Radii and one row of intersections per cell of `cells` (in its order), each profile
    padded with zeros to the largest radius of the batch."""
    import numpy
    radius_column = next((c for c in ("radius_um", "radius_vx") if c in sholl.columns), None)
    if radius_column is None or "soma_uid" not in sholl.columns:
        raise ReportError("sholl.csv: needs the columns soma_uid, radius_um (or radius_vx) "
                          "and intersections")
    # Every volume's radii are the first ones of one sequence: the same sholl_step_um.
    longest = []
    for volume, rows in sholl.groupby("volume", sort=False):
        radii = sorted(set(rows[radius_column]))
        shorter, longer = sorted((radii, longest), key=len)
        if any(not math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
               for a, b in zip(shorter, longer)):
            raise ReportError(f"sholl.csv: the volume '{volume}' has other radii than the "
                              "volumes before it (a different sholl_step_um or voxel size "
                              "unit); its profiles cannot be averaged with theirs")
        longest = longer
    radii = numpy.array(longest, dtype=float)
    index = {r: k for k, r in enumerate(longest)}
    rows_of = {key: rows for key, rows in sholl.groupby(["volume", "soma_uid"], sort=False)}
    matrix = numpy.zeros((len(cells), len(radii)))
    for row, (volume, uid) in enumerate(zip(cells["volume"], cells["uid"])):
        profile = rows_of.get((volume, uid))
        if profile is None:
            continue
        for radius, count in zip(profile[radius_column], profile["intersections"]):
            matrix[row, nearest_index(index, longest, radius)] = count
    return radius_column, radii, matrix


def nearest_index(index, radii, radius):
    if radius in index:
        return index[radius]
    return min(range(len(radii)), key=lambda k: abs(radii[k] - radius))


def conditions_of(cells):
    return sorted(set(cells["condition"]))


def unit_means(cells, metrics):
    """condition, unit, n_cells and the mean of each metric over the unit's cells."""
    grouped = cells.groupby(["condition", "unit"], sort=True)
    table = grouped[metrics].mean()
    table.insert(0, "n_cells", grouped.size())
    return table.reset_index()


def holm(p_values):
    """Holm's step-down adjustment; NaN stays NaN and is not counted."""
    import numpy
    p = numpy.asarray(p_values, dtype=float)
    adjusted = numpy.full(p.shape, numpy.nan)
    valid = numpy.flatnonzero(~numpy.isnan(p))
    order = valid[numpy.argsort(p[valid], kind="stable")]
    m = len(order)
    running = 0.0
    for rank, k in enumerate(order):
        running = max(running, min(1.0, (m - rank) * p[k]))
        adjusted[k] = running
    return adjusted


def hedges_g(a, b):
    """Hedges' g of a against b: the bias-corrected standardised difference of the means."""
    import numpy
    na, nb = len(a), len(b)
    pooled = ((na - 1) * numpy.var(a, ddof=1) + (nb - 1) * numpy.var(b, ddof=1)) / (na + nb - 2)
    if pooled == 0:
        return math.nan
    return (1 - 3 / (4 * (na + nb) - 9)) * (numpy.mean(a) - numpy.mean(b)) / math.sqrt(pooled)


def compare(groups):
    """The tests of one metric on the unit means of each tested condition: a list of
    (test, statistic, p value, effect size, effect measure)."""
    from scipy import stats
    with warnings.catch_warnings():
        # Equal values give NaN statistics, written as empty fields; the warning adds nothing.
        warnings.simplefilter("ignore", RuntimeWarning)
        return tests_of(stats, groups)


def tests_of(stats, groups):
    if len(groups) == 2:
        a, b = groups
        welch = stats.ttest_ind(a, b, equal_var=False)
        mann_whitney = stats.mannwhitneyu(a, b, alternative="two-sided")
        rank_biserial = 2 * mann_whitney.statistic / (len(a) * len(b)) - 1
        return [("welch_t", welch.statistic, welch.pvalue, hedges_g(a, b), "hedges_g"),
                ("mann_whitney_u", mann_whitney.statistic, mann_whitney.pvalue, rank_biserial,
                 "rank_biserial")]
    n = sum(len(g) for g in groups)
    if all(len(set(g)) == 1 for g in groups) and len({g[0] for g in groups}) == 1:
        return [("kruskal_wallis", math.nan, math.nan, math.nan, "epsilon_squared")]
    kruskal = stats.kruskal(*groups)
    return [("kruskal_wallis", kruskal.statistic, kruskal.pvalue, kruskal.statistic / (n - 1),
             "epsilon_squared")]


def statistics_rows(values_by_condition, conditions, n_cells, left_out, metric, radius):
    """The rows of one metric (or one Sholl radius): `values_by_condition` holds the unit
    means of each condition, NaN ones dropped."""
    counts = {}
    for c in conditions:
        counts[f"n_units_{c}"] = len(values_by_condition[c])
        counts[f"n_cells_{c}"] = n_cells[c]
        counts[f"n_edge_left_out_{c}"] = "" if left_out is None else left_out.get(c, 0)
    tested = [c for c in conditions if len(values_by_condition[c]) >= 2]
    untested = [c for c in conditions if c not in tested]
    note = "; ".join(f"{c}: fewer than 2 units" for c in untested)
    base = {"metric": metric, "radius_um": radius}
    if len(tested) < 2:
        return [dict(base, test="", statistic=math.nan, p_value=math.nan, effect_size=math.nan,
                     effect_measure="", **counts, note=note or "one condition only")]
    rows = []
    for test, statistic, p, effect, measure in compare([values_by_condition[c] for c in tested]):
        rows.append(dict(base, test=test, statistic=statistic, p_value=p, effect_size=effect,
                         effect_measure=measure, **counts, note=note))
    return rows


def statistics_table(cells, means, metrics, radii, unit_curves, left_out):
    """Every metric's rows, then the Sholl rows at each radius; p_holm adjusts each test's
    p values over the metrics, and separately over the radii of the Sholl curve."""
    import pandas
    conditions = conditions_of(cells)
    n_cells = {c: int((cells["condition"] == c).sum()) for c in conditions}
    rows = []
    for metric in metrics:
        values = {c: [float(v) for v in means.loc[means["condition"] == c, metric] if v == v]
                  for c in conditions}
        rows += statistics_rows(values, conditions, n_cells, left_out, metric, math.nan)
    for k, radius in enumerate(radii):
        values = {c: [float(curve[k]) for curve in unit_curves[c]] for c in conditions}
        rows += statistics_rows(values, conditions, n_cells, left_out, SHOLL_METRIC, radius)
    table = pandas.DataFrame(rows)
    if table.empty:
        return table
    table.insert(table.columns.get_loc("effect_size"), "p_holm", math.nan)
    for (is_sholl, test), family in table.groupby([table["metric"] == SHOLL_METRIC, "test"]):
        if test:
            table.loc[family.index, "p_holm"] = holm(family["p_value"])
    return table


def unit_curves_of(cells, matrix):
    """For each condition, the mean Sholl curve of each of its units (sorted by unit)."""
    curves = {}
    for c in conditions_of(cells):
        curves[c] = []
        of_condition = cells["condition"] == c
        for u in sorted(set(cells.loc[of_condition, "unit"])):
            rows = (of_condition & (cells["unit"] == u)).to_numpy()
            curves[c].append(matrix[rows].mean(axis=0))
    return curves


def mean_and_sem(curves):
    """The mean of the unit curves and its standard error (NaN with fewer than 2 units)."""
    import numpy
    stacked = numpy.array(curves)
    mean = stacked.mean(axis=0)
    if len(curves) < 2:
        return mean, numpy.full(mean.shape, numpy.nan)
    return mean, stacked.std(axis=0, ddof=1) / math.sqrt(len(curves))


def number_text(value):
    """A cell of the written tables: integers as they are, floats in their shortest exact
    form, NaN as an empty field."""
    import numpy
    if isinstance(value, str):
        return value
    if isinstance(value, (int, numpy.integer)):
        return str(int(value))
    if value is None or math.isnan(value):
        return ""
    return repr(float(value))


def csv_text(table):
    import csv
    import io
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(table.columns)
    for row in table.itertuples(index=False):
        writer.writerow([number_text(v) if not isinstance(v, str) else v for v in row])
    return out.getvalue()


# Figures ---------------------------------------------------------------------------------

def configure_matplotlib():
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams.update({
        "font.family": "DejaVu Sans",
        "font.size": 9,
        "svg.hashsalt": "glialink",
        "svg.fonttype": "path",
        "path.simplify": False,
        "axes.spines.top": False,
        "axes.spines.right": False,
    })


def colours(conditions):
    import matplotlib
    palette = matplotlib.colormaps["tab10"]
    return {c: palette(k % 10) for k, c in enumerate(conditions)}


def save(figure, folder, name):
    """Writes NAME.svg and NAME.png (300 dpi) and returns the SVG text."""
    import matplotlib.pyplot as pyplot
    svg_path = os.path.join(folder, name + ".svg")
    figure.savefig(svg_path, format="svg", metadata={"Date": None})
    figure.savefig(os.path.join(folder, name + ".png"), format="png", dpi=300,
                   metadata={"Software": None})
    pyplot.close(figure)
    with open(svg_path, encoding="utf-8") as file:
        return file.read()


def sholl_figure(folder, cells, radii, matrix, unit_curves, radius_column):
    import matplotlib.pyplot as pyplot
    conditions = conditions_of(cells)
    palette = colours(conditions)
    figure, axes = pyplot.subplots(figsize=(4.5, 3.2), layout="constrained")
    for row, condition in enumerate(cells["condition"]):
        line, = axes.plot(radii, matrix[row], color=palette[condition], alpha=0.15,
                          linewidth=0.5)
        line.set_gid(f"cell-curve-{row + 1}")
    for k, condition in enumerate(conditions):
        mean, sem = mean_and_sem(unit_curves[condition])
        n_units = len(unit_curves[condition])
        n_cells = int((cells["condition"] == condition).sum())
        band = axes.fill_between(radii, mean - sem, mean + sem, color=palette[condition],
                                 alpha=0.3, linewidth=0)
        band.set_gid(f"sem-band-{k + 1}")
        line, = axes.plot(radii, mean, color=palette[condition], linewidth=1.5,
                          label=f"{condition} ({n_units} units, {n_cells} cells)")
        line.set_gid(f"mean-curve-{k + 1}")
    unit = "µm" if radius_column == "radius_um" else "voxels"
    axes.set_xlabel(f"distance from the soma ({unit})")
    axes.set_ylabel("intersections")
    axes.set_xlim(left=0)
    axes.set_ylim(bottom=0)
    if conditions:
        axes.legend(frameon=False, fontsize=7)
    return save(figure, folder, "sholl_mean")


def strip_figure(folder, cells, means, metric):
    import matplotlib.pyplot as pyplot
    import numpy
    conditions = conditions_of(cells)
    palette = colours(conditions)
    figure, axes = pyplot.subplots(figsize=(max(2.2, 0.9 * len(conditions) + 1.2), 3.0),
                                   layout="constrained")
    generator = numpy.random.default_rng(0)
    for k, condition in enumerate(conditions):
        values = cells.loc[cells["condition"] == condition, metric].to_numpy(dtype=float)
        jitter = generator.uniform(-0.18, 0.18, len(values))
        points = axes.scatter(k + jitter, values, s=12, color=palette[condition], alpha=0.6,
                              linewidths=0)
        points.set_gid(f"cells-{k + 1}")
        unit_values = means.loc[means["condition"] == condition, metric].to_numpy(dtype=float)
        marks = axes.scatter(numpy.full(len(unit_values), k), unit_values, s=28, marker="D",
                             facecolor="white", edgecolor="black", linewidths=0.8, zorder=3)
        marks.set_gid(f"unit-means-{k + 1}")
        finite = unit_values[~numpy.isnan(unit_values)]
        if len(finite):
            axes.hlines(finite.mean(), k - 0.3, k + 0.3, color="black", linewidth=1.2, zorder=4)
    axes.set_xticks(range(len(conditions)), conditions)
    axes.set_xlim(-0.6, len(conditions) - 0.4)
    axes.set_ylabel(axis_label(metric))
    return save(figure, folder, "metric_" + metric)


def volume_folder(batch_dir, volume):
    """The results folder of a volume named as in the gathered tables (where a name that
    would read as a formula has a leading apostrophe)."""
    folder = os.path.join(batch_dir, volume)
    if not os.path.isdir(folder) and volume.startswith("'"):
        folder = os.path.join(batch_dir, volume[1:])
    return folder


def draw_png(paths):
    """One SVG file as PNG: None, else why it failed."""
    import cairosvg
    source, target = paths
    try:
        cairosvg.svg2png(url=source, write_to=target, scale=VOLUME_PNG_SCALE)
    except Exception as error:  # cairosvg raises several kinds for a broken file
        return f"{source}: cannot draw the figure as PNG: {error}"
    return None


def volume_pngs(batch_dir, volumes, work):
    """A PNG of each volume's figure_*.svg in work/volumes/<volume>/, drawn in worker
    processes (each file on its own, so their number changes no byte); the count written."""
    import concurrent.futures
    jobs = []
    for volume in volumes:
        folder = volume_folder(batch_dir, volume)
        names = sorted(n for n in os.listdir(folder)
                       if n.startswith("figure_") and n.endswith(".svg")) \
            if os.path.isdir(folder) else []
        if not names:
            continue
        out = os.path.join(work, "volumes", os.path.basename(folder))
        os.makedirs(out)
        jobs += [(os.path.join(folder, n), os.path.join(out, n[:-4] + ".png")) for n in names]
    if not jobs:
        return 0
    workers = min(len(jobs), len(os.sched_getaffinity(0)), 8)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        failures = [f for f in pool.map(draw_png, jobs) if f is not None]
    if failures:
        raise ReportError(failures[0])
    return len(jobs)


# The page --------------------------------------------------------------------------------

PAGE_STYLE = """
body { font-family: 'DejaVu Sans', sans-serif; margin: 1.5em; color: #222; max-width: 80em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
th:first-child, td:first-child { text-align: left; }
.figures { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; }
figure svg { height: auto; max-width: 100%; }
.note { color: #8a4b00; }
"""


def shown_number(value):
    """Four significant digits on the page; the tables have every digit."""
    if isinstance(value, float) and not math.isnan(value):
        return f"{value:.4g}"
    return number_text(value)


def inline_svg(text):
    at = text.find("<svg")
    return text[at:] if at >= 0 else text


def html_table(header, rows):
    head = "".join(f"<th>{html.escape(str(h))}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{cell}</td>" for cell in row) + "</tr>"
                   for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def page(batch_dir, work, options, cells, left_out, unit_curves, statistics, sholl_svg,
         strip_svgs):
    e = html.escape
    conditions = conditions_of(cells)
    unit_word = options.unit or "volume"
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>glialink batch report</title><style>{PAGE_STYLE}</style></head>"
             f"<body data-rendered=\"yes\"><h1>Batch report</h1>"
             f"<p>Batch <code>{e(batch_dir)}</code>; conditions from the column "
             f"<code>{e(options.by)}</code>, the statistical unit is the "
             f"<code>{e(unit_word)}</code>.</p>"]
    counts = []
    for c in conditions:
        of_condition = cells["condition"] == c
        counts.append([e(c), str(int(of_condition.sum())),
                       str(len(set(cells.loc[of_condition, "unit"]))),
                       "" if left_out is None else str(left_out.get(c, 0))])
    parts.append("<h2>Cells and units</h2>" + html_table(
        ["condition", "cells", "units", "left out: touching the lateral edge"], counts))
    if left_out is None:
        parts.append("<p class=\"note\">somas.csv has no column touches_lateral_edge: no cell "
                     "was left out for touching the edge of the block.</p>")
    elif options.include_edge_cells:
        parts.append("<p class=\"note\">Cells touching the lateral edge are included "
                     "(--include-edge-cells).</p>")
    for c in conditions:
        if len(unit_curves[c]) < 2:
            parts.append(f"<p class=\"note\">{e(c)}: no test and no error band, with fewer "
                         f"than 2 units of {e(unit_word)} (a test needs at least 2).</p>")
    parts.append("<h2>Sholl profile</h2><p>Mean of the unit means ± SEM over the units; each "
                 "cell's curve faintly behind.</p><figure id=\"sholl\">" + inline_svg(sholl_svg)
                 + "</figure>")
    parts.append("<h2>Statistics</h2><p>On the unit means; p_holm adjusts each test over the "
                 "metrics (the Sholl radii separately). All rows, those of every Sholl radius "
                 "too, are in <a href=\"statistics.csv\">statistics.csv</a>; the unit means in "
                 "<a href=\"unit_means.csv\">unit_means.csv</a>.</p>")
    if not statistics.empty:
        shown = statistics[statistics["metric"] != SHOLL_METRIC]
        columns = ["metric", "test", "statistic", "p_value", "p_holm", "effect_size",
                   "effect_measure", "note"]
        parts.append(html_table(columns, [[e(shown_number(getattr(row, c))) for c in columns]
                                          for row in shown.itertuples(index=False)]))
    parts.append("<h2>Metrics by condition</h2><p>Each dot a cell, each diamond a unit's mean, "
                 "each bar the mean of the unit means.</p><div class=\"figures\">")
    for metric, svg in strip_svgs:
        parts.append(f"<figure id=\"metric-{e(metric)}\">{inline_svg(svg)}</figure>")
    parts.append("</div><h2>Volumes</h2><ul>")
    for volume in sorted(set(cells["volume"])):
        folder = os.path.basename(volume_folder(batch_dir, volume))
        report = os.path.join(batch_dir, folder, "report.html")
        link = (f"<a href=\"../{e(folder)}/report.html\">{e(volume)}</a>"
                if os.path.isfile(report) else f"{e(volume)} (no report.html)")
        if os.path.isdir(os.path.join(work, "volumes", folder)):
            link += f", <a href=\"volumes/{e(folder)}/\">its figures as PNG</a>"
        parts.append(f"<li>{link}</li>")
    parts.append("</ul></body></html>\n")
    return "".join(parts)


# The whole report ------------------------------------------------------------------------

def build(batch_dir, options, warn):
    somas = read_table(os.path.join(batch_dir, "somas.csv"), "somas.csv")
    sholl = read_table(os.path.join(batch_dir, "sholl.csv"), "sholl.csv")
    for column in ("volume", "uid"):
        if column not in somas.columns:
            raise ReportError(f"{os.path.join(batch_dir, 'somas.csv')}: no column '{column}'")
    sheet = read_samples(options.samples, options.by, options.unit)
    cells, left_out = select_cells(somas, sheet, options.by, options.unit,
                                   options.include_edge_cells, warn)
    cells = cells.sort_values(["condition", "unit", "volume", "uid"], kind="stable")
    cells = cells.reset_index(drop=True)
    if cells.empty:
        raise ReportError("no cell to report: no volume of the batch has a condition in the "
                          "sample sheet, or all cells were left out")
    metrics = metric_names(cells.columns)
    for metric in metrics:
        cells[metric] = cells[metric].astype(float)
    # A column without a value (a volume unit without a voxel size) has nothing to compare.
    metrics = [m for m in metrics if cells[m].notna().any()]
    radius_column, radii, matrix = sholl_matrix(sholl, cells)
    means = unit_means(cells, metrics)
    unit_curves = unit_curves_of(cells, matrix)
    statistics = statistics_table(cells, means, metrics, radii, unit_curves, left_out)

    final = os.path.join(batch_dir, "report")
    work = tempfile.mkdtemp(prefix=".report-", dir=batch_dir)
    try:
        figures = os.path.join(work, "figures")
        os.mkdir(figures)
        configure_matplotlib()
        sholl_svg = sholl_figure(figures, cells, radii, matrix, unit_curves, radius_column)
        strip_svgs = [(m, strip_figure(figures, cells, means, m)) for m in metrics]
        volume_pngs(batch_dir, sorted(set(cells["volume"])), work)
        with open(os.path.join(work, "unit_means.csv"), "w", encoding="utf-8") as file:
            file.write(csv_text(means))
        with open(os.path.join(work, "statistics.csv"), "w", encoding="utf-8") as file:
            file.write(csv_text(statistics))
        with open(os.path.join(work, "index.html"), "w", encoding="utf-8") as file:
            file.write(page(batch_dir, work, options, cells, left_out, unit_curves, statistics,
                            sholl_svg, strip_svgs))
        os.chmod(work, 0o755)
        replace_folder(work, final)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return final, len(cells), len(unit_curves)


def replace_folder(new, final):
    """Puts the complete folder `new` in place of `final`: the old one goes only after."""
    if not os.path.exists(final):
        os.rename(new, final)
        return
    old = final + ".old"
    shutil.rmtree(old, ignore_errors=True)
    os.rename(final, old)
    os.rename(new, final)
    shutil.rmtree(old, ignore_errors=True)


def parse(arguments):
    parser = argparse.ArgumentParser(prog="glialink-batch report", allow_abbrev=False)
    parser.add_argument("dir")
    parser.add_argument("--samples", required=True)
    parser.add_argument("--by", required=True)
    parser.add_argument("--unit")
    parser.add_argument("--include-edge-cells", action="store_true")
    return parser.parse_args(arguments)


def main(arguments):
    options = parse(arguments)
    missing = missing_packages()
    if missing:
        print("glialink-batch: report needs the Debian package" + ("s " if len(missing) > 1
              else " ") + ", ".join(missing) + " (apt-get install " + " ".join(missing) + ")",
              file=sys.stderr)
        return 1

    def warn(text):
        print("glialink-batch: warning: " + text, file=sys.stderr)

    batch_dir = os.path.abspath(options.dir)
    try:
        if not os.path.isdir(batch_dir):
            raise ReportError(f"'{options.dir}' is not a folder")
        final, n_cells, n_conditions = build(batch_dir, options, warn)
    except ReportError as error:
        print("glialink-batch: " + str(error), file=sys.stderr)
        return 1
    print(f"wrote the report of {n_cells} cells in {n_conditions} conditions into '{final}'")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
