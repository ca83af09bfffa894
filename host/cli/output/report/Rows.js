// What both pages share. The downloads of the report: the visible rows in each export
// format kadrel offers (the CSV table, the M3U8 playlist). Each item carries its own
// entry in each, made by kadrel itself, so the page writes exactly what `kadrel show
// --format NAME` writes for the same rows; this only puts them together. And how a page
// shows a name.
window.KadrelRows = (function () {
  'use strict';

  // A name as a page shows it, by the rule kadrel prints names by: the characters
  // that turn the direction of the text after them (U+061C, U+200E, U+200F, U+202A to
  // U+202E, U+2066 to U+2069) are written out as "\u202E" and the like, so a name shows
  // as it is spelt. The element is a <bdi>, so that the name's own direction (Hebrew,
  // Arabic) stays inside it and never reorders the text around it; each escape is a
  // left-to-right island of its own, so it reads "\u202E" inside right-to-left text too.
  const directionControl = /([\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069])/;
  function nameElement(text) {
    const element = document.createElement('bdi');
    // split() with a capturing group: the odd pieces are the controls.
    String(text).split(directionControl).forEach((piece, n) => {
      if (n % 2 === 0) {
        if (piece) element.append(piece);
        return;
      }
      const escape = document.createElement('span');
      escape.dir = 'ltr';
      escape.textContent = '\\u' + piece.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
      element.append(escape);
    });
    return element;
  }

  // Download `d` of the rows: its header, then each row's own entry in it; a row without
  // one (a playlist has no place for a file that is gone) is left out.
  function exportText(d, rows) {
    return d.header + rows.map((i) => i.exports[d.name] || '').join('');
  }

  // How many of the rows download `d` leaves out.
  const leftOut = (d, rows) => rows.reduce((n, i) => n + (i.exports[d.name] == null ? 1 : 0), 0);

  return { exportText, leftOut, nameElement };
})();
