"""A loopback HTTPS server for tests, with a test authority made on the spot.

  loopback_https.py make-ca DIR
      writes DIR/ca.pem, DIR/server.pem and DIR/server.key (a certificate
      for 127.0.0.1 and localhost signed by the new authority), and
      DIR/elsewhere.pem and DIR/elsewhere.key (one for another host only).
  loopback_https.py serve --cert PEM --key KEY [--port N] [--details FILE] [--log FILE]
      prints the port on the first line of standard output and serves until
      standard input ends.

Routes: GET /bytes/N (N bytes of "k"), GET /redirect/N (N redirects, then
"arrived"), GET /to-http (a redirect to plain http), GET /status/N, POST /echo
(the request's headers and body as JSON), GET /headers, and POST
/ISteamRemoteStorage/GetPublishedFileDetails/v1/, which plays the Steam Web
API from FILE: {"items": {ID: ENTRY, ...}} answers the entries of the asked
ids (unknown ids get result 9); with --root DIR, any other GET path is
answered with the file of that path under DIR, and GET /cut/PATH with the
file of PATH under DIR cut short: its whole length announced, half of it sent,
then the connection closed; {"raw": TEXT} answers TEXT as it stands;
{"status": N} answers that status. Every details request is appended to the
log file as one JSON line {"path", "content_type", "form"}.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse


def make_ca(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"),
                    "-days", "2", "-subj", "/CN=Kestrava Test Authority",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"),
                    "-subj", "/CN=localhost"], **quiet)
    with open(p("server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"),
                    "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("server.pem"),
                    "-days", "2", "-extfile", p("server.ext")], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", p("elsewhere.key"), "-out", p("elsewhere.csr"),
                    "-subj", "/CN=elsewhere.invalid"], **quiet)
    with open(p("elsewhere.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:elsewhere.invalid\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", p("elsewhere.csr"), "-CA", p("ca.pem"),
                    "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("elsewhere.pem"),
                    "-days", "2", "-extfile", p("elsewhere.ext")], **quiet)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    details_file = None
    log_file = None
    files_root = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location):
        self.answer(302, "", [("Location", location)])

    def request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length)

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if parts[0] == "bytes":
            self.answer(200, b"k" * int(parts[1]))
        elif parts[0] == "redirect":
            n = int(parts[1])
            if n > 0:
                self.redirect(f"/redirect/{n - 1}")
            else:
                self.answer(200, "arrived")
        elif parts[0] == "to-http":
            self.redirect(f"http://127.0.0.1:{self.server.server_address[1]}/bytes/1")
        elif parts[0] == "status":
            self.answer(int(parts[1]), "status")
        elif parts[0] == "headers":
            self.answer(200, json.dumps({k.lower(): v for k, v in self.headers.items()}))
        elif parts[0] == "cut" and self.files_root:
            self.serve_file(self.path[len("/cut"):], cut=True)
        elif self.files_root:
            self.serve_file(self.path)
        else:
            self.answer(404, "no such route")

    def serve_file(self, url_path, cut=False):
        root = os.path.realpath(self.files_root)
        wanted = urllib.parse.unquote(url_path.split("?")[0]).lstrip("/")
        path = os.path.realpath(os.path.join(root, wanted))
        if path.startswith(root + os.sep) and os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            if not cut:
                self.answer(200, data)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.close()
        else:
            self.answer(404, "no such file")

    def do_POST(self):
        body = self.request_body()
        if self.path == "/echo":
            self.answer(200, json.dumps({
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace")}))
        elif self.path == "/ISteamRemoteStorage/GetPublishedFileDetails/v1/":
            self.details(body)
        else:
            self.answer(404, "no such route")

    def details(self, body):
        form = urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)
        if self.log_file:
            with self.log_lock, open(self.log_file, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "content_type": self.headers.get("Content-Type"),
                                      "raw": body.decode("utf-8", "replace"),
                                      "form": form}) + "\n")
        script = {}
        if self.details_file and os.path.exists(self.details_file):
            with open(self.details_file) as f:
                script = json.load(f)
        if "status" in script:
            self.answer(script["status"], "refused")
            return
        if "raw" in script:
            self.answer(200, script["raw"])
            return
        items = script.get("items", {})
        entries = []
        for name, value in form:
            if name.startswith("publishedfileids["):
                entries.append(items.get(value, {"publishedfileid": value, "result": 9}))
        self.answer(200, json.dumps({"response": {"result": 1, "resultcount": len(entries),
                                                  "publishedfiledetails": entries}}),
                    [("Content-Type", "application/json")])


def start(cert, key, port=0, details=None, log=None, root=None):
    """Starts a server on a thread; answers (server, port)."""
    handler = type("ScriptedHandler", (Handler,), {"details_file": details, "log_file": log,
                                                   "files_root": root})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="verb", required=True)
    ca = sub.add_parser("make-ca")
    ca.add_argument("folder")
    serve = sub.add_parser("serve")
    serve.add_argument("--cert", required=True)
    serve.add_argument("--key", required=True)
    serve.add_argument("--port", type=int, default=0)
    serve.add_argument("--details")
    serve.add_argument("--log")
    serve.add_argument("--root", help="serve the files under this folder for other GET paths")
    args = parser.parse_args()
    if args.verb == "make-ca":
        make_ca(args.folder)
        return
    _, port = start(args.cert, args.key, args.port, args.details, args.log, args.root)
    print(port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
