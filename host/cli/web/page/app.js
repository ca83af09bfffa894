// kadrel serve's page: the library as a table (only the rows in view are drawn, so
// it stays quick with tens of thousands of items), a player with a click track mixed
// under the music, tap tempo, and the corrections kadrel set makes. Every change goes
// to the server and the row shows what the server stored.
'use strict';
(() => {
  const kRowHeight = 22;
  const kTapGapMs = 2000;        // a longer pause starts a new series of taps
  const kTapsKept = 16;
  const kLookAhead = 0.12;       // seconds of clicks scheduled ahead

  const $ = id => document.getElementById(id);
  const token = new URLSearchParams(location.search).get('token');
  if (token !== null) history.replaceState(null, '', '/');  // the cookie carries it from now on
  const state = { items: [], shown: [], selected: -1, taps: [], tapped: null,
                  clickOn: true, phase: 0, nextBeat: null,
                  clock: () => performance.now() };  // the taps' clock (a test may set its own)
  window.kadrel = state;

  async function api(path, change) {
    const init = { credentials: 'same-origin', headers: token ? { 'X-Kadrel-Token': token } : {} };
    if (change !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(change);
    }
    const answer = await fetch(path, init);
    const text = await answer.text();
    if (!answer.ok) throw new Error(text.trim() || answer.statusText);
    return JSON.parse(text);
  }

  function say(text) { $('message').textContent = text; }

  function tempoText(i) {
    if (i.tempo === null) return '-';
    return i.tempo < 0 ? 'not settled' : String(Math.round(i.tempo * 10) / 10);
  }
  function markText(i) {
    const m = [];
    if (i.handSet) m.push('hand-set');
    if (i.tentative) m.push('tentative');
    if (i.confirmed) m.push('confirmed');
    if (i.file === 'missing') m.push('missing');
    return m.join(', ') || '-';
  }
  function alternativeText(i) {
    if (i.alternative === null || i.alternative === undefined) return '-';
    return Math.round(i.alternative * 10) / 10 + ' (' + Math.round(i.alternativeRatio * 100) + ' %)';
  }
  function trackText(i) { return [i.artist, i.title].filter(Boolean).join(' \u2013 ') || '-'; }

  function refilter() {
    const id = state.selected >= 0 ? state.shown[state.selected].id : null;
    state.shown = state.items;
    state.selected = id === null ? -1 : state.shown.findIndex(i => i.id === id);
    $('count').textContent = state.shown.length + ' tracks';
    render();
  }

  function cell(row, text) {
    const td = document.createElement('td');
    td.textContent = text;
    td.title = text;
    row.appendChild(td);
  }
  // Stands in for the rows out of view, so the scroll bar is that of the whole table.
  function padRow(height) {
    const tr = document.createElement('tr'), td = document.createElement('td');
    tr.className = 'pad';
    td.colSpan = 6;
    td.style.height = height + 'px';
    tr.appendChild(td);
    return tr;
  }

  function render() {
    const box = $('table-box'), body = $('rows');
    const first = Math.max(0, Math.floor(box.scrollTop / kRowHeight) - 10);
    const last = Math.min(state.shown.length, first + Math.ceil(box.clientHeight / kRowHeight) + 30);
    const rows = first > 0 ? [padRow(first * kRowHeight)] : [];
    for (let n = first; n < last; n++) {
      const i = state.shown[n], tr = document.createElement('tr');
      tr.dataset.index = n;
      tr.dataset.id = i.id;
      if (n === state.selected) tr.className = 'selected';
      else if (i.file === 'missing') tr.className = 'missing';
      [tempoText(i), i.confidence === null ? '-' : i.confidence.toFixed(2), alternativeText(i), markText(i), trackText(i), i.key]
        .forEach(t => cell(tr, t));
      rows.push(tr);
    }
    if (last < state.shown.length) rows.push(padRow((state.shown.length - last) * kRowHeight));
    body.replaceChildren(...rows);
  }

  async function load() {
    const q = encodeURIComponent($('query').value), sort = $('sort').value;
    try {
      const listing = await api('/api/items?q=' + q + '&sort=' + sort);
      $('query').classList.remove('wrong');
      state.items = listing.items;
      refilter();
      if (!document.body.dataset.ready) window.kadrelReadyMs = performance.now();  // for bench/serve
      document.body.dataset.ready = 'yes';
    } catch (e) {
      $('query').classList.add('wrong');
      say(e.message);
    }
  }

  function selected() { return state.selected >= 0 ? state.shown[state.selected] : null; }

  // The selected track above the controls; each name in a span of its own, so that its
  // text direction cannot reorder what stands beside it.
  function showNow(i) {
    const parts = [tempoText(i) + ' BPM', trackText(i), i.key].map(text => {
      const span = document.createElement('span');
      span.textContent = text;
      return span;
    });
    $('now').replaceChildren(...parts);
  }

  // The detector's candidate scores for the selected track, as analyze --plot draws
  // them; measured by the server when asked, so they come a moment after the selection.
  async function showScores(i) {
    const canvas = $('scores'), g = canvas.getContext('2d');
    g.clearRect(0, 0, canvas.width, canvas.height);
    delete canvas.dataset.scoresFor;
    if (i.file !== 'present') return;
    let item;
    try {
      item = await api('/api/items/' + i.id + '?scores=1');
    } catch (e) {
      return;
    }
    const s = item.scores;
    if (!s || !s.scores || selected() === null || selected().id !== i.id) return;
    const top = Math.max(...s.scores, 1e-9), width = canvas.width / s.scores.length;
    const chosen = Math.round(s.tempo) - s.firstTempo;
    s.scores.forEach((v, n) => {
      g.fillStyle = n === chosen ? '#1f4fa8' : '#9fb6e0';
      const h = Math.max(0, v / top) * (canvas.height - 2);
      g.fillRect(n * width, canvas.height - h, width - 1, h);
    });
    canvas.dataset.scoresFor = i.id;
  }

  function select(n) {
    if (n < 0 || n >= state.shown.length) return;
    const audio = $('audio'), wasPlaying = !audio.paused;
    state.selected = n;
    const i = selected();
    showNow(i);
    showScores(i);
    audio.src = '/api/items/' + i.id + '/audio';
    state.phase = 0;
    state.nextBeat = null;
    if (wasPlaying) play();
    const box = $('table-box'), top = n * kRowHeight;
    if (top < box.scrollTop + kRowHeight || top > box.scrollTop + box.clientHeight - 2 * kRowHeight)
      box.scrollTop = top - box.clientHeight / 2;
    render();
  }

  // The click track: short blips through their own gain, mixed with the music in one
  // audio context, at the shown tempo, in phase with the last alignment.
  let context = null, clickGain = null;
  function audioContext() {
    if (context) return context;
    context = new AudioContext();
    context.createMediaElementSource($('audio')).connect(context.destination);
    clickGain = context.createGain();
    clickGain.gain.value = Number($('click-volume').value);
    clickGain.connect(context.destination);
    return context;
  }
  function blip(when) {
    const osc = context.createOscillator(), env = context.createGain();
    osc.frequency.value = 1760;
    env.gain.setValueAtTime(1, when);
    env.gain.exponentialRampToValueAtTime(0.001, when + 0.03);
    osc.connect(env).connect(clickGain);
    osc.start(when);
    osc.stop(when + 0.04);
  }
  function scheduleClicks() {
    const audio = $('audio'), i = selected();
    if (!context || audio.paused || !state.clickOn || !i || !(i.tempo > 0)) { state.nextBeat = null; return; }
    const period = 60 / i.tempo, now = audio.currentTime;
    if (state.nextBeat === null || state.nextBeat < now - period)
      state.nextBeat = state.phase + Math.ceil((now - state.phase) / period) * period;
    while (state.nextBeat < now + kLookAhead) {
      blip(context.currentTime + Math.max(0, state.nextBeat - now));
      state.nextBeat += period;
    }
  }
  setInterval(scheduleClicks, 25);

  function play() {
    const audio = $('audio');
    if (!selected()) return say('select a track first');
    audioContext().resume();
    audio.play().catch(e => say('cannot play: ' + e.message));
  }
  function playOrPause() { $('audio').paused ? play() : $('audio').pause(); }

  function tap() {
    const now = state.clock();
    if (state.taps.length && now - state.taps[state.taps.length - 1] > kTapGapMs) state.taps = [];
    state.taps.push(now);
    // While the music plays, a tap also puts the click on the beat just tapped.
    if (!$('audio').paused) align();
    if (state.taps.length > kTapsKept) state.taps.shift();
    const n = state.taps.length;
    state.tapped = n >= 4 ? 60000 * (n - 1) / (state.taps[n - 1] - state.taps[0]) : null;
    $('tapped').textContent = state.tapped === null ? n + ' tap' + (n > 1 ? 's' : '') : state.tapped.toFixed(1) + ' BPM';
    if (state.tapped !== null && !selected()) {
      $('query').value = 'tempo:~' + Math.round(state.tapped);
      load();
    }
  }

  async function change(what, description) {
    const i = selected();
    if (!i) return say('select a track first');
    try {
      const now = await api('/api/items/' + i.id + '/tempo', what);
      const at = state.items.findIndex(x => x.id === i.id);
      if (now.removed) state.items.splice(at, 1);
      else state.items[at] = now;
      state.nextBeat = null;
      refilter();
      if (!now.removed) showNow(now);
      say(description + ': ' + (now.removed ? 'removed' : tempoText(now) + ' BPM'));
    } catch (e) {
      say(e.message);
    }
  }
  function storeTap() {
    if (state.tapped === null) return say('tap four times or more first');
    change({ tempo: Math.round(state.tapped) }, 'tapped tempo stored');
  }
  function toggleClick() {
    state.clickOn = !state.clickOn;
    $('click-on').textContent = state.clickOn ? 'Click on' : 'Click off';
    $('click-on').setAttribute('aria-pressed', String(state.clickOn));
  }
  function align() {
    state.phase = $('audio').currentTime;
    state.nextBeat = null;
  }
  function deselect() {
    state.selected = -1;
    $('audio').pause();
    $('now').textContent = 'No track selected: tap (T) to find tracks near a tempo.';
    render();
  }

  const actions = {
    ' ': playOrPause, t: tap, Enter: storeTap, d: () => change({ double: true }, 'doubled'),
    h: () => change({ half: true }, 'halved'), x: () => change({ clear: true }, 'cleared'), c: toggleClick, a: align,
    j: () => select(state.selected + 1), ArrowDown: () => select(state.selected + 1),
    k: () => select(state.selected - 1), ArrowUp: () => select(state.selected - 1),
    l: () => change({ alternative: true }, 'the alternative'), v: () => change({ confirm: true }, 'confirmed by ear'),
    '/': () => $('query').focus(), Escape: deselect,
  };
  document.addEventListener('keydown', e => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) {
      if (e.key === 'Escape') e.target.blur();
      return;
    }
    const act = actions[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (!act || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    act();
  });

  const buttons = { play: playOrPause, 'click-on': toggleClick, align, tap, 'store-tap': storeTap,
                    double: () => change({ double: true }, 'doubled'), half: () => change({ half: true }, 'halved'),
                    alternative: () => change({ alternative: true }, 'the alternative'),
                    confirm: () => change({ confirm: true }, 'confirmed by ear'), clear: () => change({ clear: true }, 'cleared') };
  for (const [id, act] of Object.entries(buttons)) $(id).addEventListener('click', e => { e.currentTarget.blur(); act(); });
  $('click-volume').addEventListener('input', e => { if (clickGain) clickGain.gain.value = Number(e.target.value); });
  $('audio').addEventListener('play', () => { $('play').textContent = 'Pause'; state.nextBeat = null; });
  $('audio').addEventListener('pause', () => { $('play').textContent = 'Play'; });
  $('audio').addEventListener('seeked', () => { state.nextBeat = null; });
  $('rows').addEventListener('click', e => {
    const tr = e.target.closest('tr[data-index]');
    if (tr) select(Number(tr.dataset.index));
  });
  $('table-box').addEventListener('scroll', render, { passive: true });
  window.addEventListener('resize', render);
  let typing = null;
  $('query').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(load, 150); });
  $('sort').addEventListener('change', load);
  window.kadrelPage = { select, play, change };  // for tests and bench/serve
  load();
})();
