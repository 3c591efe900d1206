#!/usr/bin/env python3
"""A small stand-in for the land survey's STAC catalogue and archive host, for the sample run:
it publishes what generate.py --zip wrote, on a loopback address only.

    serve.py --data DIR [--host 127.0.0.1] [--port 0] [--port-file FILE]
             [--username demo] [--password demo] [--page-size 2]

    GET /stac-vektor/v1/collections                      the collections
    GET /stac-vektor/v1/collections/<id>/items?limit=N   item pages with absolute "next" links
    GET /download/<collection>/<file>.zip                 an archive (HTTP basic auth)

The chosen port is printed on standard output and, with --port-file, written to that file once
the server listens. It serves until it is stopped.
"""

import argparse
import base64
import hmac
import ipaddress
import json
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BASE = "/stac-vektor/v1"


class Catalogue:
    def __init__(self, data_dir, username, password, page_size):
        self.data_dir = os.path.realpath(data_dir)
        with open(os.path.join(self.data_dir, "catalogue.json"), encoding="utf-8") as f:
            self.doc = json.load(f)
        self.by_id = {c["id"]: c for c in self.doc["collections"]}
        self.username = username
        self.password = password
        self.page_size = page_size


def make_handler(cat):
    class Handler(BaseHTTPRequestHandler):
        server_version = "lmsample"

        def log_message(self, fmt, *args):  # quiet: the sample run prints the program's output
            pass

        def origin(self):
            host, port = self.server.server_address[:2]
            return f"http://{host}:{port}"

        def send_json(self, status, obj):
            body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def authorised(self):
            want = "Basic " + base64.b64encode(
                f"{cat.username}:{cat.password}".encode("utf-8")).decode("ascii")
            got = self.headers.get("Authorization", "")
            return hmac.compare_digest(got.encode("utf-8"), want.encode("utf-8"))

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
            query = urllib.parse.parse_qs(url.query)
            if url.path == BASE + "/collections":
                return self.send_json(200, {"collections": [
                    {"id": c["id"], "title": c["title"], "description": c["title"],
                     "license": "CC0"} for c in cat.doc["collections"]]})
            if len(parts) == 5 and "/" + "/".join(parts[:2]) == BASE and \
                    parts[2] == "collections" and parts[4] == "items":
                return self.items(parts[3], query)
            if len(parts) == 3 and parts[0] == "download":
                return self.archive(parts[1], parts[2])
            self.send_json(404, {"code": "NotFound", "description": "no such resource"})

        def items(self, collection, query):
            c = cat.by_id.get(collection)
            if c is None:
                return self.send_json(404, {"code": "NotFound",
                                            "description": "collection not found"})
            try:
                limit = int(query.get("limit", [cat.page_size])[0])
                start = int(query.get("token", ["0"])[0])
            except ValueError:
                return self.send_json(400, {"code": "BadRequest", "description": "bad query"})
            size = max(1, min(limit, cat.page_size))
            page = c["items"][start:start + size]
            features = [{
                "type": "Feature", "id": it["id"],
                "properties": {"title": it["title"], "lanskod": it["lanskod"],
                               "updated": it["updated"], "proj:epsg": 3006},
                "assets": {"data": {"href": f"{self.origin()}/download/{it['file']}",
                                    "type": "application/zip", "file:size": it["size"],
                                    "roles": ["data"]}},
            } for it in page]
            links = []
            if start + size < len(c["items"]):
                q = urllib.parse.urlencode({"limit": size, "token": start + size})
                links.append({"rel": "next", "type": "application/geo+json",
                              "href": f"{self.origin()}{BASE}/collections/"
                                      f"{urllib.parse.quote(collection)}/items?{q}"})
            self.send_json(200, {"type": "FeatureCollection", "features": features,
                                 "links": links,
                                 "context": {"returned": len(page), "limit": size,
                                             "matched": len(c["items"])}})

        def archive(self, collection, name):
            if not self.authorised():
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="lmsample"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            c = cat.by_id.get(collection)
            wanted = f"{collection}/{name}"
            if c is None or not any(it["file"] == wanted for it in c["items"]):
                return self.send_json(404, {"code": "NotFound", "description": "no such file"})
            path = os.path.join(cat.data_dir, collection, name)
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 16)
                    if not chunk:
                        break
                    self.wfile.write(chunk)

    return Handler


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--data", required=True, help="directory written by generate.py --zip")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--username", default="demo")
    p.add_argument("--password", default="demo")
    p.add_argument("--page-size", type=int, default=2)
    args = p.parse_args(argv)
    if not ipaddress.ip_address(args.host).is_loopback:
        p.error("the demo catalogue listens on a loopback address only")

    cat = Catalogue(args.data, args.username, args.password, args.page_size)
    server = ThreadingHTTPServer((args.host, args.port), make_handler(cat))
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".part"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
