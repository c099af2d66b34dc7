// The figure viewer's page: lists the run's figures in creation order and shows one at a time.
// Only one plot is alive at a time (the previous one is purged, WebGL context included), so runs
// with hundreds of figures stay smooth.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const withToken = (path) => `${path}?token=${encodeURIComponent(token)}`;

  // The basic colours by their one-letter codes.
  const colors = {
    g: 'rgb(0,128,0)', r: 'rgb(255,0,0)', b: 'rgb(0,0,255)',
    m: 'rgb(191,0,191)', c: 'rgb(0,191,191)', y: 'rgb(191,191,0)',
  };

  const list = document.getElementById('figure-list');
  const plot = document.getElementById('plot');
  const status = document.getElementById('status');
  let figures = [];  // open figures: {index, title, kind}, in creation order
  let shown = null;  // index of the figure on display
  // Held open while the page is: when it closes for good (not a reload), the run ends.
  const presence = new EventSource(withToken('/api/presence'));

  const say = (text) => { status.textContent = text; };

  async function request(path, method = 'GET') {
    const response = await fetch(withToken(path), { method, cache: 'no-store' });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  }

  function margin(figure) {
    return figure.tight_layout ? { l: 10, r: 10, t: 40, b: 10 } : { l: 60, r: 60, t: 70, b: 50 };
  }

  function axes3dPlot(figure) {
    const traces = [];
    for (const mesh of figure.meshes) {
      traces.push({
        type: 'mesh3d', x: mesh.x, y: mesh.y, z: mesh.z, i: mesh.i, j: mesh.j, k: mesh.k,
        color: colors[mesh.color] || mesh.color, flatshading: true, hoverinfo: 'skip',
      });
    }
    for (const line of figure.polylines) {
      traces.push({
        type: 'scatter3d', mode: 'lines', x: line.x, y: line.y, z: line.z,
        line: { color: colors[line.color] || line.color, width: 4 }, hoverinfo: 'skip',
      });
    }
    const extent = figure.limits.map(([low, high]) => Math.max(high - low, 1e-9));
    const longest = Math.max(...extent);
    // Fewer ticks on shorter axes, so that a squeezed depth axis keeps readable labels.
    const axis = (k) => ({
      title: { text: figure.labels[k] }, range: figure.limits[k], autorange: false,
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

  function matrixPlot(figure) {
    const traces = [{ type: 'heatmap', z: figure.values, colorscale: 'Viridis' }];
    const layout = {
      title: { text: figure.title }, margin: margin(figure),
      xaxis: { constrain: 'domain' },
      yaxis: { autorange: 'reversed', scaleanchor: 'x', constrain: 'domain' },  // first row on top
    };
    return [traces, layout];
  }

  function renderList() {
    list.replaceChildren();
    for (const figure of figures) {
      const item = document.createElement('li');
      item.dataset.index = figure.index;
      item.dataset.kind = figure.kind;
      if (figure.index === shown) item.classList.add('active');
      const show = document.createElement('button');
      show.className = 'show';
      show.type = 'button';
      show.textContent = figure.title || `Figure ${figure.index + 1}`;
      show.addEventListener('click', () => display(figure.index));
      const close = document.createElement('button');
      close.className = 'close';
      close.type = 'button';
      close.title = 'Close this figure';
      close.setAttribute('aria-label', `Close ${show.textContent}`);
      close.textContent = '\u00d7';
      close.addEventListener('click', () => closeFigure(figure.index));
      item.append(show, close);
      list.append(item);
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
    const figure = await request(`/api/figure/${index}`);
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

  document.getElementById('close-all').addEventListener('click', async () => {
    await request('/api/close-all', 'POST');
    end('All figures are closed; the run has ended. You may close this page.');
  });


  (async () => {
    try {
      figures = await request('/api/figures');
      renderList();
      if (figures.length > 0) await display(figures[0].index);
      else say('No figure is open.');
    } catch (error) {
      say(`The figures cannot be loaded: ${error.message}`);
    }
  })();
})();
