# SPDX-License-Identifier: GPL-3.0-or-later
# A Digest front (RFC 7616, SHA-256 and MD5, qop=auth) for a Radicale that takes Basic:
# what SabreDAV's Digest option looks like to a client. BADHREF=1 adds two cards outside
# the book to each listing of it. Run as: digestfront.py PORT UPSTREAM-PORT USER PASSWORD [LOG]
# (each challenge and each accepted answer is a line of LOG).
import base64, hashlib, http.client, http.server, os, re, sys, uuid
port, upstream, user, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
realm = "Teloria trial"
nonce = uuid.uuid4().hex
seen = set()
log = open(sys.argv[5] if len(sys.argv) > 5 else os.environ.get("PROXYLOG", "/dev/null"), "a")

def h(alg, s):
    return (hashlib.sha256 if alg.upper().startswith("SHA-256") else hashlib.md5)(s.encode()).hexdigest()

def valid(header, method, path):
    if not header or not header.startswith("Digest "):
        return False
    p = dict((m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
             for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header[7:]))
    alg = p.get("algorithm", "MD5")
    if p.get("username") != user or p.get("nonce") != nonce or p.get("uri") != path:
        return False
    if (p.get("nc"), p.get("cnonce")) in seen:
        return False
    ha1 = h(alg, f"{user}:{p.get('realm')}:{password}")
    ha2 = h(alg, f"{method}:{p['uri']}")
    ok = p.get("response") == h(alg, f"{ha1}:{nonce}:{p.get('nc')}:{p.get('cnonce')}:{p.get('qop')}:{ha2}")
    if ok:
        seen.add((p.get("nc"), p.get("cnonce")))
        print("accepted", method, path, alg, p.get("nc"), file=log, flush=True)
    return ok

class Front(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        auth = self.headers.get("Authorization", "")
        if not valid(auth, self.command, self.path):
            print("challenged", self.command, self.path, auth.split(" ")[0], file=log, flush=True)
            self.send_response(401)
            for alg in ("SHA-256", "MD5"):
                self.send_header("WWW-Authenticate", f'Digest realm="{realm}", qop="auth", algorithm={alg}, nonce="{nonce}", opaque="o"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("authorization", "accept-encoding", "host", "connection")}
        headers["Authorization"] = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        c = http.client.HTTPConnection("127.0.0.1", upstream)
        c.request(self.command, self.path, body, headers)
        r = c.getresponse()
        data = r.read()
        if os.environ.get("BADHREF") and r.status == 207 and b"getetag" in data and (self.command == "REPORT" and b"sync-collection" in body or self.command == "PROPFIND" and self.headers.get("Depth") == "1"):
            book = self.path if self.path.endswith("/") else self.path + "/"
            extra = "".join(f'<response xmlns="DAV:"><href>{href}</href><propstat><prop><getetag>"x"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>'
                            for href in ("/anna/other/evil.vcf", book + "..%2Fevil.vcf"))
            data = re.sub(rb"(</(?:\w+:)?multistatus>)", extra.encode() + rb"\1", data, count=1)
        self.send_response(r.status, r.reason)
        for k, v in r.getheaders():
            if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_MKCOL = do_OPTIONS = do_POST = handle_any

http.server.ThreadingHTTPServer(("127.0.0.1", port), Front).serve_forever()
