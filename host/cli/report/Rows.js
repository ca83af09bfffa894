// The rows of the report as text: how a row is named, and the playlist and the
// table that the page offers for download.
window.KadrelRows = (function () {
  'use strict';
  const dash = ' \u2013 ';

  function artistTitle(i) {
    if (i.artist && i.title) return i.artist + dash + i.title;
    return i.title || i.artist || '';
  }

  // Tempos as the rest of kadrel prints them: whole numbers without a fraction.
  function number(v) {
    return Number.isInteger(v) ? String(v) : String(Math.round(v * 100) / 100);
  }

  // One field of a CSV record: quoted when it holds a comma, a quote or a line break,
  // with quotes doubled.
  function field(v) {
    const s = v == null ? '' : String(v);
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }
  const yesNo = (v) => (v === true ? 'yes' : v === false ? 'no' : '');

  function csv(rows) {
    const lines = [['path', 'artist', 'title', 'tempo', 'confidence', 'settled', 'hand_set', 'missing', 'tag', 'last_acquired']];
    for (const i of rows)
      lines.push([i.path, i.artist, i.title, i.tempo == null ? '' : number(i.tempo), i.confidence == null ? '' : i.confidence,
                  yesNo(i.settled), yesNo(i.handSet), yesNo(i.missing), i.tag, i.acquired]);
    return lines.map((l) => l.map(field).join(',') + '\r\n').join('');
  }

  // The label of an #EXTINF line is one line of text: line breaks in tags become spaces.
  const oneLine = (s) => s.replace(/[\r\n]+/g, ' ');
  function baseName(path) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function m3u(rows) {
    let out = '#EXTM3U\n';
    for (const i of rows) {
      const seconds = i.duration == null ? -1 : Math.round(i.duration);
      out += `#EXTINF:${seconds},${oneLine(artistTitle(i) || baseName(i.path))}\n${i.path}\n`;
    }
    return out;
  }

  return { artistTitle, number, csv, m3u };
})();
