// An observer placed first in a copy of a wallpaper page (a classic script at
// the top of its head) by the host end-to-end run and the scene benchmark. It
// changes nothing the page does; it watches the page's messages to the host
// and writes its findings as page log lines ("PROBE ..."), which the host
// copies into its log as "[page] PROBE ...". Times named epoch are the wall
// clock in milliseconds since 1970, comparable with the screen sampler's.
//   PROBE boot epoch=MS
//       the page announced its boot;
//   PROBE first-beat since-boot=MS since-start=MS epoch=MS
//       the page's first heartbeat (sent after its first drawn frame, which
//       may show nothing but the ground: the first picture is judged on the
//       screen): the time since the page announced its boot, since the
//       document started, and the wall clock;
//   PROBE start until=first-beat|warm-up-end clock-ticks=N page-beats=N longest-silence=N
//       from the boot to the first beat, and for the lite engine again to the
//       end of its warm-up (its "[lite] warm-up " line): a clock on a thread
//       of its own (a worker's 250 ms timer) ticked N times; the page's own
//       250 ms timer beat N times; and the longest run of clock ticks with no
//       beat of the page's timer (a page that holds its thread for seconds
//       shows a long run, a page that yields between slices of work a short
//       one);
//   PROBE frames s=S n=N worst=MS end=MS
//       from the first beat on, at the first animation frame of each new
//       second S after it: the frames since the last report, their longest
//       gap and the epoch at which that gap ended (a stall of several seconds
//       gives one report whose S skips ahead).
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.calyvane;
  if (!handler || typeof handler.postMessage !== 'function') return;
  var send = handler.postMessage.bind(handler);
  var log = function (line) {
    send('__calyvane:log:PROBE ' + line);
  };
  var TICK_MS = 250;
  var bootAt = null;
  var firstAt = null;
  var beats = 0;
  var lite = false;

  // The clock on its own thread: it counts its ticks, and the ticks since the
  // page's timer last beat.
  var clock = null;
  try {
    var src =
      'var ticks = 0, since = 0, longest = 0, on = true;' +
      'setInterval(function () { if (!on) return; ticks++; since++; if (since > longest) longest = since; }, ' +
      TICK_MS +
      ');' +
      'onmessage = function (e) {' +
      "  if (e.data === 'beat') { since = 0; return; }" +
      "  if (e.data.last) on = false;" +
      '  postMessage({ until: e.data.until, beats: e.data.beats, ticks: ticks, longest: longest, last: e.data.last });' +
      '};';
    clock = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    clock.onmessage = function (e) {
      var d = e.data;
      log('start until=' + d.until + ' clock-ticks=' + d.ticks + ' page-beats=' + d.beats + ' longest-silence=' + d.longest);
      if (d.last) clock.terminate();
    };
  } catch (e) {
    log('start clock unavailable: ' + e);
  }
  var timer = setInterval(function () {
    beats++;
    if (clock) clock.postMessage('beat');
  }, TICK_MS);
  // The clock's figures so far; the last report stops it and the page's timer.
  var report = function (until, last) {
    if (timer === null) return;
    if (clock) clock.postMessage({ until: until, beats: beats, last: last });
    if (last) {
      clearInterval(timer);
      timer = null;
    }
  };

  var frames = function () {
    var second = 0;
    var n = 0;
    var worst = 0;
    var worstEnd = 0;
    var prev = performance.now();
    var from = prev;
    var tick = function (now) {
      requestAnimationFrame(tick);
      var gap = now - prev;
      prev = now;
      n++;
      if (gap > worst) {
        worst = gap;
        worstEnd = Date.now();
      }
      var s = Math.floor((now - from) / 1000);
      if (s > second) {
        second = s;
        log('frames s=' + s + ' n=' + n + ' worst=' + Math.round(worst) + ' end=' + worstEnd);
        n = 0;
        worst = 0;
      }
    };
    requestAnimationFrame(tick);
  };

  var firstBeat = function () {
    firstAt = performance.now();
    log(
      'first-beat since-boot=' +
        (bootAt === null ? '?' : Math.round(firstAt - bootAt)) +
        ' since-start=' +
        Math.round(firstAt) +
        ' epoch=' +
        Date.now(),
    );
    // The lite engine's start goes on to the end of its warm-up.
    report('first-beat', !lite);
    frames();
  };

  handler.postMessage = function (message) {
    if (typeof message === 'string') {
      if (message === '__calyvane:booting' && bootAt === null) {
        bootAt = performance.now();
        var b = send(message);
        log('boot epoch=' + Date.now());
        return b;
      } else if (firstAt === null && message.indexOf('__calyvane:alive:') === 0) {
        var r = send(message);
        firstBeat();
        return r;
      } else if (message.indexOf('__calyvane:log:boot engine=lite ') === 0) {
        lite = true;
      } else if (message.indexOf('__calyvane:log:[lite] warm-up ') === 0) {
        var w = send(message);
        report('warm-up-end', true);
        return w;
      }
    }
    return send(message);
  };
})();
