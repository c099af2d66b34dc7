// The figure viewer's page: lists the run's figures grouped by the stage that made them and
// shows one at a time. Only one plot is alive at a time (the previous one is purged, WebGL
// context included), so runs with hundreds of figures stay smooth. The same script runs in the
// saved figures.html, where the figure data is part of the page and nothing can be closed.
'use strict';

(() => {
  const embedded = document.getElementById('glialink-figures');
  const saved = embedded !== null;
  const data = saved ? JSON.parse(embedded.textContent) : null;
  const token = new URLSearchParams(location.search).get('token') || '';
  const withToken = (path) => `${path}?token=${encodeURIComponent(token)}`;

  // The basic colours by their one-letter codes.
  const colors = {
    g: 'rgb(0,128,0)', r: 'rgb(255,0,0)', b: 'rgb(0,0,255)',
    m: 'rgb(191,0,191)', c: 'rgb(0,191,191)', y: 'rgb(191,191,0)',
  };
  // Label colours: consecutive labels far apart in hue and lightness, so that neighbouring
  // labels stay apart; label 0, the background, is black.
  const labelColors = [
    '#e6194b', '#3cb44b', '#ffe119', '#4363d8', '#f58231', '#911eb4', '#46f0f0', '#f032e6',
    '#bcf60c', '#fabebe', '#008080', '#e6beff', '#9a6324', '#fffac8', '#800000', '#aaffc3',
    '#808000', '#ffd8b1', '#000075', '#a9a9a9', '#ff4500', '#2e8b57', '#1e90ff', '#ff1493',
  ];
  const stages = [
    ['somas', 'Somas'], ['extensions', 'Extensions'], ['connections', 'Connections'],
    ['trees', 'Trees'], ['', 'Other'],
  ];
  const collapseAbove = 20;  // a stage with more figures starts collapsed

  const list = document.getElementById('figure-list');
  const filter = document.getElementById('filter');
  const plot = document.getElementById('plot');
  const status = document.getElementById('status');
  let figures = [];  // open figures: {index, title, kind, stage}, in creation order
  let shown = null;  // index of the figure on display
  const expanded = new Map();  // stage -> open, once the person has chosen
  // Held open while the page is: when it closes for good (not a reload), the run ends.
  const presence = saved ? null : new EventSource(withToken('/api/presence'));
  if (saved) document.body.classList.add('saved');

  const say = (text) => { status.textContent = text; };

  async function request(path, method = 'GET') {
    const response = await fetch(withToken(path), { method, cache: 'no-store' });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  }
  const indexOfFigures = () => (saved ? Promise.resolve(data.index) : request('/api/figures'));
  const figureData = (index) => (saved ? Promise.resolve(data.figures[index])
    : request(`/api/figure/${index}`));

  function margin(figure) {
    return figure.tight_layout ? { l: 60, r: 10, t: 40, b: 50 } : { l: 70, r: 60, t: 70, b: 60 };
  }

  // Axis titles: the axis and its unit, micrometres when the voxel size is known.
  const unit = (figure) => (figure.voxel_size_um ? '\u00b5m' : 'voxels');
  const axisTitle = (name, figure) => `${name} (${unit(figure)})`;

  function axes3dPlot(figure) {
    // The figure holds the depth times depth_factor; the axes show true depths, rows and
    // columns (in micrometres when known), and the squeeze of the depth axis is kept in the
    // aspect ratio.
    const size = figure.voxel_size_um || [1, 1, 1];
    const scale = [size[0] / (figure.depth_factor || 1), size[1], size[2]];
    const scaled = (values, k) => values.map((v) => (v === null ? null : v * scale[k]));
    const traces = [];
    for (const mesh of figure.meshes) {
      traces.push({
        type: 'mesh3d', x: scaled(mesh.x, 0), y: scaled(mesh.y, 1), z: scaled(mesh.z, 2),
        i: mesh.i, j: mesh.j, k: mesh.k,
        color: colors[mesh.color] || mesh.color, flatshading: true, hoverinfo: 'skip',
      });
    }
    for (const line of figure.polylines) {
      traces.push({
        type: 'scatter3d', mode: 'lines', x: scaled(line.x, 0), y: scaled(line.y, 1),
        z: scaled(line.z, 2),
        line: { color: colors[line.color] || line.color, width: 4 }, hoverinfo: 'skip',
      });
    }
    const extent = figure.limits.map(([low, high]) => Math.max(high - low, 1e-9));
    const longest = Math.max(...extent);
    const names = ['depth', 'row', 'column'];
    // Fewer ticks on shorter axes, so that a squeezed depth axis keeps readable labels.
    const axis = (k) => ({
      title: { text: axisTitle(names[k], figure) },
      range: figure.limits[k].map((v) => v * scale[k]), autorange: false,
      nticks: Math.max(2, Math.round(8 * extent[k] / longest)),
    });
    const layout = {
      title: { text: figure.title }, margin: margin(figure), showlegend: false,
      scene: {
        xaxis: axis(0), yaxis: axis(1), zaxis: axis(2), aspectmode: 'manual',
        aspectratio: { x: extent[0] / longest, y: extent[1] / longest, z: extent[2] / longest },
        camera: { eye: { x: 1.6, y: 0.8, z: 0.8 } },  // mostly down the depth axis
      },
    };
    return [traces, layout];
  }

  // A stepped colour scale over 0..largest: 0 black, label k the (k-1)-th label colour.
  function labelScale(largest) {
    const n = Math.max(largest, 1);
    const scale = [];
    for (let k = 0; k <= n; k += 1) {
      const color = k === 0 ? '#000000' : labelColors[(k - 1) % labelColors.length];
      scale.push([k / (n + 1), color], [(k + 1) / (n + 1), color]);
    }
    return { colorscale: scale, zmin: -0.5, zmax: n + 0.5 };
  }

  function matrixPlot(figure) {
    const size = figure.voxel_size_um;
    const trace = { type: 'heatmap', z: figure.values, colorscale: 'Viridis' };
    if (size) Object.assign(trace, { x0: 0, dx: size[2], y0: 0, dy: size[1] });
    if (figure.labels) {
      let largest = 0;
      for (const row of figure.values) for (const v of row) if (v !== null && v > largest) largest = v;
      Object.assign(trace, labelScale(largest), { showscale: false });
    }
    const layout = {
      title: { text: figure.title }, margin: margin(figure),
      xaxis: { title: { text: axisTitle('column', figure) }, constrain: 'domain' },
      // Rows downwards, as the image has them: the first row on top.
      yaxis: { title: { text: axisTitle('row', figure) }, autorange: 'reversed',
               scaleanchor: 'x', constrain: 'domain' },
    };
    return [[trace], layout];
  }

  function listItem(figure) {
    const item = document.createElement('li');
    item.dataset.index = figure.index;
    item.dataset.kind = figure.kind;
    if (figure.index === shown) item.classList.add('active');
    const show = document.createElement('button');
    show.className = 'show';
    show.type = 'button';
    show.textContent = figure.title || `Figure ${figure.index + 1}`;
    show.addEventListener('click', () => display(figure.index));
    item.append(show);
    if (!saved) {
      const close = document.createElement('button');
      close.className = 'close';
      close.type = 'button';
      close.title = 'Close this figure';
      close.setAttribute('aria-label', `Close ${show.textContent}`);
      close.textContent = '\u00d7';
      close.addEventListener('click', () => closeFigure(figure.index));
      item.append(close);
    }
    return item;
  }

  // One group per stage that has figures; while the filter holds text, only the figures whose
  // titles contain it, in open groups.
  function renderList() {
    list.replaceChildren();
    const text = filter.value.trim().toLowerCase();
    for (const [stage, name] of stages) {
      const all = figures.filter((f) => (f.stage || '') === stage);
      if (all.length === 0) continue;
      const members = text ? all.filter((f) => (f.title || '').toLowerCase().includes(text)) : all;
      if (members.length === 0) continue;
      const group = document.createElement('details');
      group.className = 'stage';
      group.dataset.stage = stage;
      group.open = text ? true : (expanded.has(stage) ? expanded.get(stage) : all.length <= collapseAbove);
      group.addEventListener('toggle', () => { if (!text) expanded.set(stage, group.open); });
      const summary = document.createElement('summary');
      summary.textContent = `${name} (${text ? `${members.length} of ` : ''}${all.length})`;
      const items = document.createElement('ul');
      for (const figure of members) items.append(listItem(figure));
      group.append(summary, items);
      list.append(group);
    }
  }

  function clearPlot() {
    Plotly.purge(plot);
    plot.replaceChildren();
    delete plot.dataset.rendered;
    shown = null;
  }

  async function display(index) {
    say('Loading\u2026');
    const figure = await figureData(index);
    clearPlot();
    const [traces, layout] = figure.kind === 'axes3d' ? axes3dPlot(figure) : matrixPlot(figure);
    shown = index;
    renderList();
    await Plotly.newPlot(plot, traces, layout, { responsive: true, displaylogo: false });
    plot.dataset.rendered = String(index);
    plot.dataset.kind = figure.kind;
    say('');
  }

  function end(text) {
    presence.close();
    figures = [];
    clearPlot();
    renderList();
    document.body.classList.add('ended');
    say(text);
  }

  async function closeFigure(index) {
    const { open } = await request(`/api/close/${index}`, 'POST');
    const at = figures.findIndex((f) => f.index === index);
    figures = figures.filter((f) => f.index !== index);
    if (open === 0) {
      end('All figures are closed; the run has ended. You may close this page.');
      return;
    }
    if (shown === index) {
      clearPlot();
      await display(figures[Math.min(at, figures.length - 1)].index);
    } else {
      renderList();
    }
  }

  filter.addEventListener('input', renderList);
  document.getElementById('close-all').addEventListener('click', async () => {
    // The run may stop its server before its answer arrives (a failed fetch): ended either
    // way. A refusal is an answer and stays an error.
    try {
      await request('/api/close-all', 'POST');
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
    }
    end('All figures are closed; the run has ended. You may close this page.');
  });

  (async () => {
    try {
      figures = await indexOfFigures();
      renderList();
      if (figures.length > 0) await display(figures[0].index);
      else say('No figure is open.');
    } catch (error) {
      say(`The figures cannot be loaded: ${error.message}`);
    }
  })();
})();
