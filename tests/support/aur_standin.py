#!/usr/bin/env python3
"""A small AUR on 127.0.0.1 for kel's tests.

/rpc/v5/info answers from ROOT/rpc/NAME.json (one package's record each),
or with the bytes of ROOT/rpc-answer when that file exists, or never when
ROOT/hang exists; every other path is a file under ROOT/git, which is how
git's dumb HTTP transport reads the bare repositories the tests push to.
Each request is logged to ROOT/requests.log as "rpc N" (N names) or
"git PATH". The port is written to ROOT/port once the server listens.
"""
import http.server
import json
import os
import sys
import time
import urllib.parse

ROOT = sys.argv[1]


def log(line):
    with open(os.path.join(ROOT, "requests.log"), "a") as f:
        f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/rpc/v5/info":
            names = urllib.parse.parse_qs(url.query).get("arg[]", [])
            log("rpc %d" % len(names))
            if os.path.exists(os.path.join(ROOT, "hang")):
                time.sleep(3600)
            raw = os.path.join(ROOT, "rpc-answer")
            if os.path.exists(raw):
                with open(raw, "rb") as f:
                    return self.send(200, f.read())
            results = []
            for name in names:
                path = os.path.join(ROOT, "rpc", name + ".json")
                if "/" not in name and os.path.exists(path):
                    with open(path) as f:
                        results.append(json.load(f))
            answer = {"resultcount": len(results), "results": results, "type": "multiinfo", "version": 5}
            return self.send(200, json.dumps(answer).encode())
        log("git " + url.path)
        path = os.path.normpath(os.path.join(ROOT, "git", url.path.lstrip("/")))
        if not path.startswith(os.path.join(ROOT, "git") + "/") or not os.path.isfile(path):
            return self.send(404, b"not found\n", "text/plain")
        with open(path, "rb") as f:
            self.send(200, f.read(), "application/octet-stream")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(ROOT, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(ROOT, "port.tmp"), os.path.join(ROOT, "port"))
server.serve_forever()
