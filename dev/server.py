#!/usr/bin/env python3
"""A stand-in for the hosted Zelvar application, for development and end-to-end tests.

Serves /login, /dashboard, /calendar and /tasks on http://localhost:3100 (the development origin
that the desktop program's permissions allow). The pages use the desktop bridge as the real
application does: they report an unread count, raise a notification, hold links to another web
origin, a mailto: and a tel: address, and show window.__ZELVAR_SERVER__.

    python3 dev/server.py [--port 3100] [--log FILE]

With --log, every request path is appended to FILE (one per line) so tests can see what the
window loaded, and a page reports its load with a beacon to /loaded?page=<path>.
"""
import argparse
import html
import http.server
import socketserver
import sys

PAGES = {
    "/dashboard": ("Tableau de bord", 3, "Trois réservations attendent votre confirmation."),
    "/calendar": ("Calendrier", 1, "Le planning de l'équipe pour la semaine."),
    "/tasks": ("Tâches", 0, "Les tâches partagées de l'équipe."),
}

STYLE = """
body { font-family: system-ui, sans-serif; margin: 0; background: #F1F5F9; color: #0D1B2A; }
header { background: #16A34A; color: white; padding: 14px 28px; display: flex; gap: 24px;
         align-items: center; }
header a { color: white; text-decoration: none; font-weight: 600; }
header strong { font-size: 22px; margin-right: 24px; }
main { padding: 28px; max-width: 860px; }
section { background: white; border-radius: 12px; padding: 20px 24px; margin-bottom: 18px;
          box-shadow: 0 1px 3px rgba(13, 27, 42, .08); }
button { background: #15803D; color: white; border: 0; border-radius: 999px; padding: 10px 22px;
         font-weight: 600; cursor: pointer; }
code { background: #E2E8F0; padding: 2px 6px; border-radius: 6px; }
#result { color: #475569; }
"""

SCRIPT = """
(function () {
  var bridge = window.__ZELVAR__ && window.__ZELVAR__.core;
  var result = document.getElementById("result");
  var show = function (text) { result.textContent = text; };
  document.getElementById("server").textContent = String(window.__ZELVAR_SERVER__);
  if (bridge) {
    bridge.invoke("set_unread", { count: UNREAD }).then(
      function () { show("Compteur envoyé : " + UNREAD); },
      function (error) { show("Compteur refusé : " + error); });
  } else {
    show("Pont de bureau absent (navigateur ordinaire).");
  }
  document.getElementById("notify").addEventListener("click", function () {
    if (!bridge) return show("Pont de bureau absent.");
    bridge.invoke("notify", { title: "Nouvelle réservation",
                              body: "Salle Horizon, jeudi 10 h – 11 h, par Camille." })
      .then(function () { show("Notification envoyée."); },
            function (error) { show("Notification refusée : " + error); });
  });
  window.addEventListener("load", function () {
    navigator.sendBeacon("/loaded?page=" + encodeURIComponent(location.pathname));
  });
})();
"""


def page(path):
    title, unread, text = PAGES[path]
    nav = "".join(f'<a href="{p}">{html.escape(t)}</a>' for p, (t, _, _) in PAGES.items())
    return f"""<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>{html.escape(title)} · Zelvar</title>
<style>{STYLE}</style></head>
<body><header><strong>Zelvar</strong>{nav}</header>
<main>
<section><h1>{html.escape(title)}</h1><p>{html.escape(text)}</p>
<p>Serveur : <code id="server"></code></p>
<p><button id="notify">Envoyer une notification</button> <span id="result"></span></p></section>
<section><h2>Liens</h2><ul>
<li><a id="outside" href="https://example.org/aide">Centre d'aide (autre site)</a></li>
<li><a id="mail" href="mailto:support@zelvar.app">support@zelvar.app</a></li>
<li><a id="phone" href="tel:+33123456789">+33 1 23 45 67 89</a></li>
<li><a id="inside" href="/calendar">Calendrier (même site)</a></li>
</ul></section>
</main>
<script>{SCRIPT.replace("UNREAD", str(unread))}</script>
</body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    log_file = None

    def do_GET(self):
        self.note()
        path = self.path.split("?", 1)[0]
        if path == "/login":
            return self.reply(200, "<!doctype html><title>Connexion</title><p>Connexion</p>")
        if path in PAGES:
            return self.reply(200, page(path))
        if path == "/":
            self.send_response(302)
            self.send_header("Location", "/dashboard")
            self.end_headers()
            return None
        return self.reply(404, "<!doctype html><p>Introuvable</p>")

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.send_response(204)
        self.end_headers()

    def note(self):
        if self.log_file:
            with open(self.log_file, "a", encoding="utf-8") as f:
                f.write(f"{self.command} {self.path} {self.headers.get('User-Agent', '')}\n")

    def reply(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=3100)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--log")
    args = parser.parse_args()
    Handler.log_file = args.log
    server = Server((args.host, args.port), Handler)
    print(f"stand-in server on http://localhost:{args.port}", file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
