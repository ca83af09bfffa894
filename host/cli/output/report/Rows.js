// The downloads of the report: the visible rows as the CSV table and the M3U8
// playlist. Each item carries its own record and playlist entry, made by kadrel
// itself, so the page writes exactly what `kadrel show --format csv|m3u` writes
// for the same rows; this only puts them together.
window.KadrelRows = (function () {
  'use strict';

  function csv(header, rows) {
    return header + rows.map((i) => i.csv).join('');
  }

  // Items without an entry (the file is gone, the key is not a path) are left out.
  function m3u(header, rows) {
    return header + rows.map((i) => i.m3u || '').join('');
  }

  // How many of the rows the playlist leaves out.
  const leftOut = (rows) => rows.reduce((n, i) => n + (i.m3u == null ? 1 : 0), 0);

  return { csv, m3u, leftOut };
})();
