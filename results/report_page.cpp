#include "results/report_page.hpp"

namespace glia::report::page {
namespace {

constexpr std::string_view head_c = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>glialink report</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  body { margin: 0 auto; max-width: 78rem; padding: 1rem 1.5rem 3rem; font: 14px/1.45 system-ui, sans-serif; color: #222; }
  h1 { font-size: 1.5rem; margin: .2rem 0 .8rem; }
  h2 { font-size: 1.1rem; margin: 1.8rem 0 .5rem; border-bottom: 1px solid #ddd; padding-bottom: .2rem; }
  .note { color: #555; margin: .2rem 0 .6rem; }
  #summary { display: grid; grid-template-columns: repeat(auto-fit, minmax(20rem, 1fr)); gap: .2rem 2rem; }
  #summary dl { display: grid; grid-template-columns: max-content 1fr; gap: .1rem .8rem; margin: 0; }
  #summary dt { color: #555; }
  #summary dd { margin: 0; font-variant-numeric: tabular-nums; word-break: break-all; }
  .table-wrap { overflow-x: auto; max-height: 32rem; border: 1px solid #ddd; }
  table { border-collapse: collapse; font-variant-numeric: tabular-nums; white-space: nowrap; }
  th, td { padding: .25rem .55rem; border-bottom: 1px solid #eee; text-align: right; }
  th { position: sticky; top: 0; background: #f3f5f8; cursor: pointer; user-select: none; }
  th:hover { background: #e3e9f2; }
  th[aria-sort="ascending"]::after { content: " \25B2"; }
  th[aria-sort="descending"]::after { content: " \25BC"; }
  tr:hover td { background: #f7f9fc; }
  .plot { width: 100%; height: 28rem; }
  #projection { height: 44rem; }
  #cell3d { height: 36rem; }
  label { margin-right: .5rem; }
  #gallery { display: flex; flex-wrap: wrap; gap: .8rem; }
  #gallery figure { margin: 0; width: 260px; }
  #gallery figure svg { width: 100%; height: auto; display: block; }
  #gallery figcaption { font-size: .85rem; }
  #gallery .flag { color: #a0522d; }
  tr:target td { background: #fff3c4; }
</style>
</head>
<body>
<h1>glialink report</h1>
<section id="summary"></section>
<h2>Cells</h2>
<p class="note">One row per soma, as in somas.csv (six significant digits; the exact value on
hovering); click a column's header to sort by it.</p>
<div class="table-wrap"><table id="soma-table"><thead></thead><tbody></tbody></table></div>
<h2>Cells one by one</h2>
<p class="note">The projection cropped to each cell, with its outline, tree, flags and a scale bar
(as figure_cell_&lt;uid&gt;.svg); the caption links to the cell's row of the table, a click on the
panel shows the cell in 3-D.</p>
<div id="gallery"></div>
<h2>Sholl profiles</h2>
<div id="sholl" class="plot"></div>
<h2>Maximum-intensity projection</h2>
<p class="note" id="projection-note"></p>
<div id="projection" class="plot"></div>
<h2>Cell in 3-D</h2>
<p><label for="cell-choice">Cell</label><select id="cell-choice"></select>
<span class="note" id="cell-note"></span></p>
<div id="cell3d" class="plot"></div>
<h2>Extension response</h2>
<p class="note">Histogram of the positive responses of the enhanced volume, with the low and
high thresholds of the extension hysteresis.</p>
<div id="histogram" class="plot"></div>
<script>
)";

constexpr std::string_view middle_c = R"(
</script>
<script type="application/json" id="report-data">)";

constexpr std::string_view tail_c = R"(</script>
<script>
(function () {
  'use strict';
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const s = data.summary;
  const unit = s.unit;
  const palette = ['#e6194b', '#3cb44b', '#4363d8', '#f58231', '#911eb4', '#42d4f4', '#f032e6',
                   '#bfef45', '#fabed4', '#469990', '#dcbeff', '#9a6324', '#fffac8', '#aaffc3'];
  const colour = (uid) => palette[(uid - 1) % palette.length];
  const config = { responsive: true, displaylogo: false };
  const element = (tag, text) => { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; return e; };

  // Summary.
  const list = (title, entries) => {
    const box = element('div');
    box.appendChild(element('h3', title)).style.margin = '.4rem 0';
    const dl = box.appendChild(element('dl'));
    for (const [k, v] of entries) {
      dl.appendChild(element('dt', k));
      dl.appendChild(element('dd', typeof v === 'string' ? v : JSON.stringify(v)));
    }
    return box;
  };
  const vs = s.voxel_size_um;
  document.getElementById('summary').append(
    list('Run', [['volume', s.volume + (s.format ? ' (' + s.format + ')' : '')],
                 ['volume shape', s.volume_shape.join(' x ') + ' (depth x row x column)'],
                 ['analysed block', s.analysed_shape.join(' x ') + ', from ' + s.block_start.join(', ')],
                 ['voxel size', vs ? vs.join(' x ') + ' µm (' + s.voxel_size_source + ')' : 'unknown: measures in voxels']]),
    list('Counts', Object.entries(s.counts)),
    list('Parameters', Object.entries(s.parameters)));

  // The soma table, sortable.
  const lines = data.somas_csv.split('\n').filter((l) => l.length > 0);
  const header = lines[0].split(',');
  const rows = lines.slice(1).map((l) => l.split(','));
  const table = document.getElementById('soma-table');
  const headRow = table.tHead.insertRow();
  const body = table.tBodies[0];
  const fill = () => {
    body.replaceChildren();
    for (const row of rows) {
      const tr = body.insertRow();
      tr.id = 'soma-row-' + row[0];
      for (const field of row) {
        // Six significant digits on the page; the exact value, as in somas.csv, on hover.
        const cell = tr.insertCell();
        const number = Number(field);
        const shown = field === '' || Number.isInteger(number) ? field : String(Number(number.toPrecision(6)));
        cell.textContent = shown;
        if (shown !== field) cell.title = field;
      }
    }
  };
  const value = (text) => (text === '' ? -Infinity : Number(text));
  header.forEach((name, k) => {
    const th = element('th', name);
    th.dataset.column = name;
    th.addEventListener('click', () => {
      const descending = th.getAttribute('aria-sort') === 'ascending';
      for (const other of headRow.cells) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      rows.sort((a, b) => (descending ? -1 : 1) * (value(a[k]) - value(b[k])) || value(a[0]) - value(b[0]));
      fill();
    });
    headRow.appendChild(th);
  });
  fill();

  const drawn = [];

  // Sholl curves.
  const sholl = data.sholl.filter((p) => p.radii.length > 0).map((p) => ({
    type: 'scatter', mode: 'lines+markers', name: 'cell ' + p.uid, x: p.radii, y: p.intersections,
    line: { color: colour(p.uid) }, marker: { size: 4 } }));
  drawn.push(Plotly.newPlot('sholl', sholl, {
    margin: { t: 20 }, xaxis: { title: { text: 'radius (' + unit + ')' } },
    yaxis: { title: { text: 'intersections' }, rangemode: 'tozero' },
    annotations: sholl.length ? [] : [{ text: 'no cell with processes', showarrow: false, xref: 'paper', yref: 'paper', x: 0.5, y: 0.5 }],
  }, config));

  // Projection with outlines, skeletons and numbers, in micrometres of the volume file (in
  // voxels without a voxel size), with a scale bar.
  const p = data.projection;
  const sx = vs ? vs[2] : 1, sy = vs ? vs[1] : 1;
  const scaled = (values, f) => values.map((v) => (v === null ? null : v * f));
  document.getElementById('projection-note').textContent =
    'Maximum along depth of the analysed block' + (p.factor > 1 ? ', downsampled by ' + p.factor + ' (block maxima)' : '') +
    '; coloured points: soma outlines, lines: the cell trees, numbers: the cells. Axes in ' + unit + ' of the volume file.';
  const bytes = Uint8Array.from(atob(p.bytes), (ch) => ch.charCodeAt(0));
  const z = Array.from({ length: p.rows }, (_, r) => Array.from(bytes.subarray(r * p.cols, (r + 1) * p.cols)));
  const overlay = [{ type: 'heatmap', z, x0: (p.col0 + (p.factor - 1) / 2) * sx, dx: p.factor * sx,
                     y0: (p.row0 + (p.factor - 1) / 2) * sy, dy: p.factor * sy,
                     colorscale: [[0, '#000'], [1, '#fff']], showscale: false, hoverinfo: 'skip' }];
  const labels = [];
  for (const o of data.overlays) {
    overlay.push({ type: 'scattergl', mode: 'markers', x: scaled(o.outline.x, sx), y: scaled(o.outline.y, sy), name: 'soma ' + o.uid,
                   marker: { size: 3, color: colour(o.uid) }, hoverinfo: 'name' });
    if (o.skeleton.x.length)
      overlay.push({ type: 'scattergl', mode: 'lines', x: scaled(o.skeleton.x, sx), y: scaled(o.skeleton.y, sy), name: 'tree ' + o.uid,
                     line: { width: 1.5, color: colour(o.uid) }, hoverinfo: 'name' });
    labels.push({ x: o.at[0] * sx, y: o.at[1] * sy, text: '<b>' + o.uid + '</b>', showarrow: false,
                  font: { color: '#ff0', size: 14 }, bgcolor: 'rgba(0,0,0,0.45)' });
  }
  // A bar of 1, 2 or 5 times a power of ten, near a fifth of the width, in the bottom right.
  const spanX = p.cols * p.factor * sx, spanY = p.rows * p.factor * sy;
  const decade = Math.pow(10, Math.floor(Math.log10(spanX / 5)));
  const barLength = [5, 2, 1].map((f) => f * decade).find((v) => v <= spanX / 5) || decade;
  const barRight = p.col0 * sx + spanX * 0.96, barY = p.row0 * sy + spanY * 0.95;
  const scaleBar = { type: 'line', x0: barRight - barLength, x1: barRight, y0: barY, y1: barY, line: { color: '#fff', width: 4 } };
  labels.push({ x: barRight - barLength / 2, y: barY, yshift: 12, text: barLength + ' ' + unit, showarrow: false,
                font: { color: '#fff', size: 13 }, bgcolor: 'rgba(0,0,0,0.45)' });
  drawn.push(Plotly.newPlot('projection', overlay, {
    margin: { t: 10, l: 60, r: 10, b: 45 }, showlegend: false, annotations: labels, shapes: [scaleBar],
    xaxis: { title: { text: 'x, column (' + unit + ')' }, constrain: 'domain' },
    yaxis: { title: { text: 'y, row (' + unit + ')' }, autorange: 'reversed', scaleanchor: 'x' },
  }, config));

  // One cell in 3-D with its territory hull.
  const choice = document.getElementById('cell-choice');
  for (const c of data.cells) choice.appendChild(element('option', 'cell ' + c.uid)).value = c.uid;
  const drawCell = () => {
    const c = data.cells.find((x) => String(x.uid) === choice.value);
    if (!c) {
      document.getElementById('cell-note').textContent = 'no cell with processes';
      return Plotly.newPlot('cell3d', [], { margin: { t: 10 } }, config);
    }
    document.getElementById('cell-note').textContent = 'territory ' + Number(c.territory).toPrecision(4) + ' ' + unit + '³';
    const traces = [{ type: 'scatter3d', mode: 'lines', name: 'tree', x: c.edges.x, y: c.edges.y, z: c.edges.z,
                      line: { width: 4, color: colour(c.uid) } },
                    { type: 'scatter3d', mode: 'markers', name: 'soma centroid', x: [c.root[0]], y: [c.root[1]], z: [c.root[2]],
                      marker: { size: 6, color: '#000' } }];
    if (c.hull) traces.push(Object.assign({ type: 'mesh3d', name: 'territory hull', opacity: 0.18, color: colour(c.uid),
                                            flatshading: true, showlegend: true }, c.hull));
    return Plotly.newPlot('cell3d', traces, {
      margin: { t: 10, l: 0, r: 0, b: 0 },
      scene: { aspectmode: 'data', xaxis: { title: { text: 'x, column (' + unit + ')' } },
               yaxis: { title: { text: 'y, row (' + unit + ')' } }, zaxis: { title: { text: 'z, depth (' + unit + ')' } } },
    }, config);
  };
  choice.addEventListener('change', drawCell);
  drawn.push(drawCell());

  // The gallery of cell panels, each linked to its table row and to the 3-D view.
  const gallery = document.getElementById('gallery');
  for (const panel of data.panels) {
    const figure = gallery.appendChild(element('figure'));
    figure.id = 'panel-' + panel.uid;
    figure.dataset.uid = panel.uid;
    const art = figure.appendChild(element('div'));
    art.innerHTML = panel.svg.slice(panel.svg.indexOf('<svg'));
    art.title = 'show cell ' + panel.uid + ' in 3-D';
    art.style.cursor = 'pointer';
    art.addEventListener('click', () => {
      if (!data.cells.some((c) => c.uid === panel.uid)) return;
      choice.value = String(panel.uid);
      drawCell();
      document.getElementById('cell3d').scrollIntoView();
    });
    const caption = figure.appendChild(element('figcaption'));
    const link = caption.appendChild(element('a', 'cell ' + panel.uid));
    link.href = '#soma-row-' + panel.uid;
    for (const flag of panel.flags) caption.appendChild(element('span', ' · ' + flag)).className = 'flag';
  }

  // Extension responses and the two thresholds.
  const h = data.histogram;
  if (h) {
    const centres = h.counts.map((_, k) => Math.sqrt(h.edges[k] * h.edges[k + 1]));
    const line = (x, name, dash) => ({ type: 'line', x0: x, x1: x, yref: 'paper', y0: 0, y1: 1, line: { color: '#c00', dash } });
    drawn.push(Plotly.newPlot('histogram', [{ type: 'scatter', mode: 'lines', line: { shape: 'hvh', color: '#335' },
                                               x: centres, y: h.counts, name: 'voxels', fill: 'tozeroy' }], {
      margin: { t: 30 }, xaxis: { type: 'log', dtick: 1, exponentformat: 'e', title: { text: 'response' } },
      yaxis: { type: 'log', dtick: 1, title: { text: 'voxels' } },
      shapes: [line(h.low, 'low', 'dot'), line(h.high, 'high', 'dash')],
      annotations: [{ x: Math.log10(h.low), y: 1.04, yref: 'paper', text: 'low ' + h.low.toPrecision(3), showarrow: false, font: { color: '#c00' } },
                    { x: Math.log10(h.high), y: 1.04, yref: 'paper', text: 'high ' + h.high.toPrecision(3), showarrow: false, font: { color: '#c00' } }],
    }, config));
  } else {
    document.getElementById('histogram').textContent = 'The enhanced volume has no positive response.';
  }
  Promise.all(drawn).then(() => { document.body.dataset.rendered = 'yes'; });
})();
</script>
</body>
</html>
)";

}  // namespace

std::string Assembled(std::string_view plotly_js, std::string_view data_json) {
  std::string page;
  page.reserve(head_c.size() + plotly_js.size() + middle_c.size() + data_json.size() +
               tail_c.size());
  page += head_c;
  page += plotly_js;
  page += middle_c;
  page += data_json;
  page += tail_c;
  return page;
}

}  // namespace glia::report::page
