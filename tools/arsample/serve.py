#!/usr/bin/env python3
"""A small stand-in for the company registration office's bucket of annual-report bulk
archives, for the sample run: it publishes what generate.py bucket wrote, on a loopback
address only.

    serve.py --data DIR [--host 127.0.0.1] [--port 0] [--port-file FILE] [--page-size 1000]

    GET /arsredovisningar-bulkfiler?prefix=arsredovisningar/[&marker=KEY]   a listing page
    GET /arsredovisningar-bulkfiler/arsredovisningar/YEAR/FILE.zip          an archive

The bucket URL to configure is http://HOST:PORT/arsredovisningar-bulkfiler. The chosen port is
printed on standard output and, with --port-file, written to that file once the server
listens. It serves until it is stopped.
"""

import argparse
import datetime
import ipaddress
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

BUCKET = "/arsredovisningar-bulkfiler"


def objects(data_dir):
    """Every archive below DATA/arsredovisningar as (key, path), in key order."""
    out = []
    base = os.path.join(data_dir, "arsredovisningar")
    for year in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        ydir = os.path.join(base, year)
        for name in sorted(os.listdir(ydir)):
            if name.endswith(".zip"):
                out.append((f"arsredovisningar/{year}/{name}", os.path.join(ydir, name)))
    return out


def make_handler(data_dir, page_size):
    class Handler(BaseHTTPRequestHandler):
        server_version = "arsample"

        def log_message(self, fmt, *args):  # quiet: the sample run prints the program's output
            pass

        def send(self, status, body, ctype):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            path = urllib.parse.unquote(url.path)
            listing = objects(data_dir)
            if path in (BUCKET, BUCKET + "/"):
                query = urllib.parse.parse_qs(url.query)
                marker = query.get("marker", [""])[0]
                rest = [(k, p) for k, p in listing if not marker or k > marker]
                page, more = rest[:page_size], len(rest) > page_size
                xml = ['<?xml version="1.0" encoding="UTF-8"?>'
                       '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                       '<Name>arsredovisningar-bulkfiler</Name>'
                       '<Prefix>arsredovisningar/</Prefix>']
                for key, p in page:
                    st = os.stat(p)
                    when = datetime.datetime.fromtimestamp(st.st_mtime, datetime.timezone.utc)
                    xml.append(f"<Contents><Key>{escape(key)}</Key><LastModified>"
                               f"{when.strftime('%Y-%m-%dT%H:%M:%S.000Z')}</LastModified>"
                               f"<Size>{st.st_size}</Size></Contents>")
                xml.append(f"<IsTruncated>{'true' if more else 'false'}</IsTruncated>")
                if more:
                    xml.append(f"<NextMarker>{escape(page[-1][0])}</NextMarker>")
                xml.append("</ListBucketResult>")
                self.send(200, "".join(xml).encode("utf-8"), "application/xml")
                return
            files = dict(listing)
            key = path[len(BUCKET) + 1:] if path.startswith(BUCKET + "/") else None
            if key in files:
                with open(files[key], "rb") as f:
                    self.send(200, f.read(), "application/zip")
                return
            self.send(404, b"not found", "text/plain")

    return Handler


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--data", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--page-size", type=int, default=1000)
    args = p.parse_args()
    if not ipaddress.ip_address(args.host).is_loopback:
        sys.exit("serve.py: refusing to listen on a non-loopback address")
    srv = ThreadingHTTPServer((args.host, args.port), make_handler(args.data, args.page_size))
    port = srv.server_address[1]
    print(port, flush=True)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    main()
