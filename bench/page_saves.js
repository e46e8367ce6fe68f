// The page side of bench/page_saves.sh, put into the settings page by the
// test hook CALYVANE_TEST_PAGE_SCRIPT (the script puts its plan in place of
// the placeholder below). It calls the application's commands over the page's own wire the
// way the page's command bridge does (one JSON message posted to the shell's
// port, a time limit armed and cleared, the reply parsed when it comes
// back), one series at a time, each call after the answer to the one before
// it, and times every call from the post to the reply with performance.now().
//
// Before each series k it waits for the benchmark's go: the image
// "go-<k>.gif" in the folder plan.goDir (inside the pages' asset scope)
// loads. After it, it reports its figures by trying to leave for an address
// that carries them; the shell refuses the navigation and logs the address:
//   http://127.0.0.1:45999/calyvane-bench/<k>/<series>?n=&median=&mean=&p90=&total=&blocks=
// (milliseconds: the median of the means of blocks of ten calls, the mean,
// the 90th percentile of single calls, the whole series, and the means of
// the blocks one by one, joined by "_"), or
// .../<k>/failed?why=... ;
// and .../0/ready? once the popup is shown and settled, before the first.
// Series:
//   reads    get_setting of the scene (the call's own cost: nothing saved)
//   saves    set_setting of the scene, the whole object, as the Space panel
//            writes it after a slider moved (its speed changes every call)
//   toggles  toggle_local_video_favorite, walking through the library
//   deletes  delete_local_video of as many entries, files left on disk
(function () {
  'use strict';
  if (location.pathname !== '/settings2.html') return;
  const plan = __PLAN__;
  const REPORT = 'http://127.0.0.1:45999/calyvane-bench/';
  const CALL_LIMIT_MS = 15000;
  const FIRST_ID = 2000000000;
  const pending = new Map();
  let nextId = FIRST_ID;

  function receiveWith(previous) {
    return function (raw) {
      let message = raw;
      if (typeof raw === 'string') {
        try {
          message = JSON.parse(raw);
        } catch (err) {
          return previous && previous(raw);
        }
      }
      const waiter = message && message.kind === 'reply' ? pending.get(message.id) : undefined;
      if (!waiter) return previous && previous(raw);
      pending.delete(message.id);
      if (message.ok) waiter.resolve(message.value);
      else waiter.reject(message.error);
    };
  }

  function invoke(cmd, args) {
    const port = window.__CALYVANE_IPC__;
    const id = nextId++;
    return new Promise(function (resolve, reject) {
      const timer = setTimeout(function () {
        if (pending.delete(id)) reject(new Error(cmd + ': no reply within ' + CALL_LIMIT_MS + ' ms'));
      }, CALL_LIMIT_MS);
      pending.set(id, {
        resolve: function (v) { clearTimeout(timer); resolve(v); },
        reject: function (e) { clearTimeout(timer); reject(e); },
      });
      port.post(JSON.stringify({ kind: 'invoke', id: id, cmd: cmd, args: args }));
    });
  }

  function report(k, series, fields) {
    const query = Object.keys(fields).map(function (key) {
      return key + '=' + encodeURIComponent(String(fields[key]));
    }).join('&');
    location.href = REPORT + k + '/' + series + '?' + query;
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  let probes = 0;
  function imageLoads(url) {
    return new Promise(function (resolve) {
      const img = new Image();
      img.onload = function () { resolve(true); };
      img.onerror = function () { resolve(false); };
      img.src = url + '?probe=' + (probes++);
    });
  }

  async function waitForGo(k) {
    const url = 'asset://localhost/' + encodeURIComponent(plan.goDir + '/go-' + k + '.gif');
    while (!(await imageLoads(url))) await sleep(100);
  }

  // The page's clock ticks in whole milliseconds: a call is timed alone for
  // its spread (p90), and in blocks of ten back to back, whose means give
  // the median at a tenth of a millisecond.
  const BLOCK = 10;

  function median(values) {
    const sorted = values.slice().sort(function (a, b) { return a - b; });
    return sorted[Math.floor(sorted.length / 2)];
  }

  async function timed(count, call) {
    const times = [];
    const blocks = [];
    const start = performance.now();
    let blockStart = start;
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      await call(i);
      const t1 = performance.now();
      times.push(t1 - t0);
      if ((i + 1) % BLOCK === 0) {
        blocks.push((t1 - blockStart) / BLOCK);
        blockStart = t1;
      }
    }
    const total = performance.now() - start;
    const sorted = times.slice().sort(function (a, b) { return a - b; });
    return {
      n: count,
      median: median(blocks.length ? blocks : times).toFixed(3),
      mean: (total / count).toFixed(3),
      p90: sorted[Math.floor(sorted.length * 0.9)].toFixed(3),
      total: total.toFixed(1),
      blocks: blocks.map(function (b) { return b.toFixed(3); }).join('_'),
    };
  }

  async function libraryIds() {
    const all = await invoke('get_all_local_videos', {});
    return Object.keys(all).sort();
  }

  async function runSeries(series, count) {
    if (series === 'reads') {
      return timed(count, function () { return invoke('get_setting', { key: 'scene' }); });
    }
    if (series === 'saves') {
      let scene = await invoke('get_setting', { key: 'scene' });
      if (!scene || typeof scene !== 'object') scene = {};
      return timed(count, function (i) {
        scene = Object.assign({}, scene, { speed: 0.5 + (i % 20) / 10 });
        return invoke('set_setting', { key: 'scene', value: scene });
      });
    }
    if (series === 'toggles') {
      const ids = await libraryIds();
      return timed(count, function (i) {
        return invoke('toggle_local_video_favorite', { id: ids[i % ids.length] });
      });
    }
    if (series === 'deletes') {
      const ids = await libraryIds();
      if (ids.length < count) throw new Error('the library holds ' + ids.length + ' entries, fewer than ' + count);
      return timed(count, function (i) {
        return invoke('delete_local_video', { id: ids[i], deleteFromDisk: false });
      });
    }
    throw new Error('unknown series ' + series);
  }

  async function run() {
    while (document.visibilityState !== 'visible') await sleep(100);
    await sleep(plan.settleMs);
    window.__calyvane_ipc_receive = receiveWith(window.__calyvane_ipc_receive);
    report(0, 'ready', {});
    for (let k = 1; k <= plan.series.length; k++) {
      const [series, count] = plan.series[k - 1];
      await waitForGo(k);
      try {
        report(k, series, await runSeries(series, count));
      } catch (err) {
        report(k, 'failed', { why: String(err && err.message ? err.message : err) });
        return;
      }
    }
  }

  run();
})();
