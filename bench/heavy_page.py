"""A dashboard the size of a real booking application's, for bench/launch: about 200 KB of
script (some 120 functions and a data literal of 2,200 rows of 12 numbers rendered into a
table), 40 KB of CSS (700 rules) and four 320 x 180 PNG images. Every byte is derived from a
fixed seed, so every run and every program gets the same page.

The page reports its load with a beacon to /loaded?page=/dashboard once the table is in the
document. With `interact`, it then times a script-heavy interaction (the table rendered again
20 times, sorted, filtered) and posts the milliseconds to /interaction?ms=N.
"""
import random
import struct
import zlib

ROWS = 2200
COLUMNS = 12
FUNCTIONS = 120
CSS_RULES = 700
IMAGES = 4
IMAGE_WIDTH, IMAGE_HEIGHT = 320, 180


def _data_literal(rng):
    rows = (",".join(str(rng.randrange(100000)) for _ in range(COLUMNS)) for _ in range(ROWS))
    return "[" + ",\n".join("[" + row + "]" for row in rows) + "]"


def _functions(rng):
    """Small functions of the kinds an application bundle holds: formatting, arithmetic over a
    row, string building. The renderer calls each one, so none is dead code to the engine."""
    bodies = []
    for index in range(FUNCTIONS):
        a, b, c = rng.randrange(1, 97), rng.randrange(1, 89), rng.randrange(2, 11)
        kind = index % 4
        if kind == 0:
            body = ("var t = 0; for (var i = 0; i < row.length; i++) { t += (row[i] * %d + %d) %% "
                    "%d; } return t;" % (a, b, 1000 + c))
        elif kind == 1:
            body = ("return row.map(function (v) { return (v / %d).toFixed(%d); })"
                    ".join(' ').length;" % (a, c % 4))
        elif kind == 2:
            body = ("var s = ''; for (var i = 0; i < %d; i++) { s += String.fromCharCode(65 + "
                    "(row[i %% row.length] + %d) %% 26); } return s.length + %d;" % (c, b, a))
        else:
            body = ("var m = row[0]; for (var i = 1; i < row.length; i++) { if (row[i] %% %d > m "
                    "%% %d) m = row[i]; } return m %% %d;" % (c, c, a + b))
        bodies.append("function f%d(row) { %s }" % (index, body))
    return "\n".join(bodies)


def _padding_comments(rng, size):
    """Comments like the licence and documentation blocks of a real bundle: parsed, not run."""
    words = ("booking", "room", "calendar", "team", "slot", "confirm", "cancel", "member",
             "planning", "shared", "resource", "week", "reminder", "invite", "status")
    lines, length = [], 0
    while length < size:
        line = "// " + " ".join(rng.choice(words) for _ in range(14))
        lines.append(line)
        length += len(line) + 1
    return "\n".join(lines)


SCRIPT_TEMPLATE = """
var DATA = %(data)s;
%(functions)s
var CALLS = [%(calls)s];
%(comments)s
function renderTable(rows) {
  var body = document.createElement("tbody");
  for (var r = 0; r < rows.length; r++) {
    var row = rows[r], tr = document.createElement("tr");
    for (var c = 0; c < row.length; c++) {
      var td = document.createElement("td");
      td.textContent = row[c];
      tr.appendChild(td);
    }
    var summary = document.createElement("td");
    summary.textContent = CALLS[r %% CALLS.length](row);
    tr.appendChild(summary);
    body.appendChild(tr);
  }
  var table = document.getElementById("bookings");
  table.replaceChild(body, table.tBodies[0]);
}
function interact() {
  var started = performance.now();
  for (var i = 0; i < 20; i++) renderTable(DATA);
  var sorted = DATA.slice().sort(function (x, y) { return x[3] - y[3] || x[7] - y[7]; });
  renderTable(sorted);
  renderTable(DATA.filter(function (row) { return row[5] %% 7 === 0; }));
  document.body.offsetHeight;  // the last layout belongs to the interaction
  return Math.round(performance.now() - started);
}
renderTable(DATA);
window.addEventListener("load", function () {
  navigator.sendBeacon("/loaded?page=" + encodeURIComponent(location.pathname));
  if (%(interact)s)
    setTimeout(function () {
      navigator.sendBeacon("/interaction?ms=" + interact());
    }, 1000);
});
"""


def _css(rng):
    """Rules that match cells of the table (nth-child selectors), as a grid's theme does."""
    properties = ("color", "background", "border-color")
    rules = []
    for index in range(CSS_RULES):
        rules.append(".c%d, tr:nth-child(%dn+%d) td:nth-child(%d) { %s: #%06X }" %
                     (index, index % 9 + 2, index % 5, index % 13 + 1,
                      properties[index % len(properties)], rng.randrange(0x1000000)))
    return "\n".join(rules)


def _png(seed):
    """A 320 x 180 RGB picture of noise over a gradient: compresses as poorly as a photo."""
    rng = random.Random(seed)
    raw = bytearray()
    for y in range(IMAGE_HEIGHT):
        raw.append(0)  # no filter
        for x in range(IMAGE_WIDTH):
            raw += bytes(((x + rng.randrange(64)) % 256, (y + rng.randrange(64)) % 256,
                          (x + y + rng.randrange(64)) % 256))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", IMAGE_WIDTH, IMAGE_HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class HeavyPage:
    """The page and its images, made once."""

    def __init__(self, seed=20261218):
        rng = random.Random(seed)
        data = _data_literal(rng)
        functions = _functions(rng)
        calls = ",".join("f%d" % index for index in range(FUNCTIONS))
        partial = len(data) + len(functions) + len(calls) + len(SCRIPT_TEMPLATE)
        comments = _padding_comments(rng, max(0, 200 * 1024 - partial))
        self._script = {flag: SCRIPT_TEMPLATE % {"data": data, "functions": functions,
                                                 "calls": calls, "comments": comments,
                                                 "interact": flag}
                        for flag in ("true", "false")}
        self.css = _css(rng)
        self.images = {"/images/%d.png" % index: _png(seed + index) for index in range(IMAGES)}

    def html(self, interact=False):
        header = "".join("<th>%s</th>" % name for name in
                         ["Salle", "Équipe", "Lun", "Mar", "Mer", "Jeu", "Ven", "Sam", "Dim",
                          "Taux", "Attente", "Total", "Résumé"])
        pictures = "".join('<img src="%s" width="320" height="180" alt="">' % path
                           for path in sorted(self.images))
        return ("<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
                "<title>Tableau de bord</title><style>%s</style></head><body>"
                "<header><strong>Zelvar</strong> Tableau de bord</header>"
                "<section class=\"pictures\">%s</section>"
                "<table id=\"bookings\"><thead><tr>%s</tr></thead><tbody></tbody></table>"
                "<script>%s</script></body></html>" %
                (self.css, pictures, header, self._script["true" if interact else "false"]))

    def sizes(self):
        """(script bytes, CSS bytes, CSS rules, image count) of the page."""
        return (len(self._script["false"].encode()), len(self.css.encode()),
                self.css.count("}"), len(self.images))


if __name__ == "__main__":
    page = HeavyPage()
    script, css, rules, images = page.sizes()
    print("script %.0f KB, CSS %.0f KB in %d rules, %d images, page %.0f KB" %
          (script / 1024, css / 1024, rules, images, len(page.html().encode()) / 1024))
