# Checks the crash report upload under Wine through tests/upload_probe_win.cpp: the form body and
# the request on the wire (recorded by HTTP and TLS servers on the loopback address, started and
# stopped here), the status and the response as the client reads them, the failures and their
# texts, the in-place compression (inflated with Python's zlib) and the base64url encoding
# (against Python's base64). Prints each failed check; exits 1 when any failed.
import argparse
import base64
import http.server
import os
import random
import re
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import zlib

STEP = 32768
RESPONSE_MAX = 20971520 - STEP
VERSION = "5.3.0"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Probe:
    def __init__(self, runner, exe):
        self.cmd = [runner, exe]
        # The client honours the environment's proxy settings: none may take part here.
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy", "no_proxy")}

    def run(self, *args, stdin=None, timeout=120):
        try:
            r = subprocess.run(self.cmd + list(args), input=stdin, capture_output=True, env=self.env,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "error=still waiting after %d s\n" % timeout
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def values(self, *args, **kw):
        code, out = self.run(*args, **kw)
        values = {"traces": [], "code": code, "out": out}
        for line in out.splitlines():
            if line.startswith("trace: "):
                # Drop the "ssss.hh: [tid]: " stamp.
                values["traces"].append(line[7:].split(": ", 2)[-1])
            elif "=" in line:
                k, v = line.split("=", 1)
                values.setdefault(k, v)
        return values


# Answers by path; everything that arrives is recorded.
def pattern(n):
    block = bytes(range(256)) * 4
    return (block * (n // len(block) + 1))[:n]


ANSWERS = {
    "/exp_upd.md": (200, b"thanks"),
    "/s503": (503, b"busy, try later"),
    "/steps": (200, pattern(5 * STEP + 123)),
    "/empty": (200, b""),
    "/fits": (200, pattern(RESPONSE_MAX)),
    "/toobig": (200, pattern(RESPONSE_MAX + 1)),
    "/x": (200, b"secure answer"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.records.append({"method": self.command, "path": self.path,
                                    "headers": dict(self.headers.items()), "body": body,
                                    "version": self.request_version})
        status, payload = ANSWERS.get(self.path, (404, b"no such path"))
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, tls=None, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.tls = tls
        self.records = []
        self.connections = 0
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)

    @property
    def port(self):
        return self.server_address[1]

    def get_request(self):
        sock, addr = self.socket.accept()
        self.connections += 1
        sock.settimeout(30)
        if self.tls:
            try:
                sock = self.tls.wrap_socket(sock, server_side=True)
            except OSError:
                sock.close()
                raise
        return sock, addr

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StalledServer:
    """Accepts connections and never answers; drain=False never reads them either, so that a
    large body fills the connection and the client's sends stall."""

    def __init__(self, drain):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.drain = drain
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            if self.drain:
                threading.Thread(target=self.read_all, args=(conn,), daemon=True).start()

    @staticmethod
    def read_all(conn):
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()
        for conn in self.conns:
            conn.close()


class TricklingServer:
    """Reads each request, then answers one byte every half second for a minute: its headers
    (part="headers") or, after whole headers announcing a long body, that body (part="body"). No
    single wait of the client's is long, so only a bound on the whole request ends it. Notes whether
    the client went away before the answer was over."""

    SECONDS = 60

    def __init__(self, part):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.part = part
        self.left_early = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(65536)
            length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
            body = head.split(b"\r\n\r\n", 1)[1]
            while len(body) < length:
                body += conn.recv(65536)
            n = self.SECONDS * 2
            answer = b"HTTP/1.1 200 OK\r\nX-Pad: %s\r\nContent-Length: %d\r\n\r\n" % (b"p" * n, n)
            if self.part == "body":
                conn.sendall(answer)
                answer = b"x" * n
            try:
                for k in range(n):
                    conn.sendall(answer[k:k + 1])
                    # A client that has closed its end makes the socket readable with nothing to read.
                    readable, _, _ = select.select([conn], [], [], 0.5)
                    if readable and conn.recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionError("closed by the client")
            except OSError:
                self.left_early.set()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# ---- base64url ------------------------------------------------------------------------------

def check_base64(probe, tmp):
    rng = random.Random(11)
    seed = bytes(rng.getrandbits(8) for _ in range(200000))
    seed_path = os.path.join(tmp, "seed.bin")
    with open(seed_path, "wb") as f:
        f.write(seed)
    # Every length to 200 (a line of 64 characters is 48 bytes: 48k + 1 and 48k + 2 among them),
    # and large ones around line and group edges.
    lengths = list(range(201)) + [4800, 48 * 1000 + 1, 48 * 1000 + 2, 65536, 96001, 96002, 199999]
    out_path = os.path.join(tmp, "b64.txt")
    code, out = probe.run("b64", winpath(seed_path), winpath(out_path), *map(str, lengths))
    if not check(code == 0, "b64 probe ran (%d) %s" % (code, out)):
        return
    got = {}
    with open(out_path) as f:
        for line in f.read().splitlines():
            n, text = line.split(":", 1)
            got[int(n)] = text
    bad = [n for n in lengths if got.get(n) != b64url(seed[:n])]
    check(not bad, "base64url equals Python's urlsafe_b64encode without padding; differs for %s" % bad[:10])
    # What the system's own encoder does at such a length (reported, not required).
    print("system encoder, 49 bytes:", probe.run("b64raw", "49")[1].strip())


# ---- compression ----------------------------------------------------------------------------

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_compression(probe, tmp):
    path = os.path.join(tmp, "dump.bin")
    text = b"".join(b"record %06d: module vorsum.exe at 0x%08x, thread %d\r\n" % (i, i * 4096, i % 7)
                    for i in range(30000))
    write(path, text)
    v = probe.values("compress", winpath(path))
    packed = read(path)
    check(v.get("result") == "1", "compressible file: compressed (%s)" % v.get("result"))
    check(len(packed) < len(text) // 4, "compressible file shrinks (%d of %d)" % (len(packed), len(text)))
    check(packed[:2] == b"\x78\x9c", "zlib header of the default level: %r" % packed[:2])
    try:
        check(zlib.decompress(packed) == text, "inflates back to the original")
    except zlib.error as e:
        check(False, "inflates back to the original: %s" % e)

    # Stored blocks cost 5 bytes per 16 KiB: at 16 MiB of noise that is more than 4096 bytes.
    noise = random.Random(5).randbytes(16 << 20)
    check(len(zlib.compress(noise, 6)) > len(noise) + 4096, "fixture: noise grows by more than 4096")
    write(path, noise)
    v = probe.values("compress", winpath(path))
    check(v.get("result") == "0" and read(path) == noise,
          "incompressible file: false and unchanged (%s)" % v.get("result"))

    write(path, b"")
    v = probe.values("compress", winpath(path))
    check(v.get("result") == "0" and read(path) == b"", "empty file: false and unchanged")

    # 4 GiB and more (a sparse file): only the low 32 bits of its size could be mapped, and the
    # write-back would cut the rest off.
    write(path, text[:4096])
    huge = (4 << 30) + 4096
    os.truncate(path, huge)
    v = probe.values("compress", winpath(path))
    with open(path, "rb") as f:
        head = f.read(4096)
    check(v.get("result") == "0" and os.path.getsize(path) == huge and head == text[:4096],
          "file of 4 GiB and more: false and unchanged (%s, %d bytes)" % (v.get("result"), os.path.getsize(path)))

    check_faulting_views(probe, path, text)


def check_faulting_views(probe, path, text):
    """A mapped view whose pages fault while read, as an unreadable page or as the I/O error of a
    file shortened behind the mapping (a network share that went away): the fault guard turns it
    into a failure, both in the compression and in the start-up scan of the own executable."""
    # (command, how the view faults, what the probe prints, what the file holds afterwards); the
    # compression also names the fault it caught, which an I/O error gives in the system's own way.
    rows = [("compress", "noaccess", {"result": "0", "fault": "c0000005"}, text),
            ("compress", "truncated", {"result": "0"}, b""),
            ("scan", "noaccess", {"digest": "00", "size": "0"}, text),
            ("scan", "truncated", {"digest": "00", "size": "0"}, b"")]
    for cmd, how, want, after in rows:
        write(path, text)
        p = subprocess.Popen(probe.cmd + [cmd, winpath(path), how], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=probe.env)
        try:
            if how == "truncated":
                line = p.stdout.readline().decode().strip()
                check(line == "mapped", "%s: probe mapped the file (%r)" % (cmd, line))
                os.truncate(path, 0)
            out, _ = p.communicate(b"go\n", timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        out = out.decode().replace("\r\n", "\n")
        v = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        print("%s, view %s:" % (cmd, how), " ".join(out.split()))
        caught = all(v.get(k) == x for k, x in want.items()) and v.get("fault") != "00000000"
        check(p.returncode == 0 and caught and read(path) == after,
              "%s, view %s: fault caught, nothing written (exit %s, %s)" % (cmd, how, p.returncode, out.strip()))


# ---- HTTP client ----------------------------------------------------------------------------

def request(probe, tmp, server, path, body, options="36", timeout_ms=None, total_ms=None):
    body_path = os.path.join(tmp, "body.bin")
    resp_path = os.path.join(tmp, "response.bin")
    write(body_path, body)
    if os.path.exists(resp_path):
        os.remove(resp_path)
    args = ["request", server, path, winpath(body_path), options, winpath(resp_path)]
    # A run with shortened time-outs must end well within its own bound.
    if total_ms:
        args += [timeout_ms, total_ms]
    elif timeout_ms:
        args.append(timeout_ms)
    v = probe.values(*args, timeout=40) if timeout_ms else probe.values(*args)
    v["response"] = read(resp_path) if os.path.exists(resp_path) else None
    return v


def check_http(probe, tmp):
    form = b"fname=a.dmp&ver=5.3.0&data=QUJD"
    with Server() as srv:
        url = "http://127.0.0.1:%d" % srv.port
        v = request(probe, tmp, url + "/exp_upd.md", "/ignored", form)
        r = srv.records[-1] if srv.records else {}
        check(v.get("status") == "200" and v.get("error") == "", "200 given back (%s)" % v.get("status"))
        check(r.get("method") == "POST" and r.get("path") == "/exp_upd.md" and r.get("version") == "HTTP/1.1",
              "POST HTTP/1.1 to the URL's path (%s %s)" % (r.get("method"), r.get("path")))
        check(r.get("headers", {}).get("Content-Type") == "application/x-www-form-urlencoded",
              "form Content-Type (%s)" % r.get("headers"))
        check(r.get("body") == form, "body arrives byte for byte")
        check(v["response"] == b"thanks\0" and v.get("used") == "6" and v.get("capacity") == "7",
              "response read whole with a zero byte after it")
        # Whole when shorter than 300, and the trace names the request target.
        check("host=127.0.0.1 path=/exp_upd.md data_len=%d data=%s" % (len(form), form.decode())
              in v["traces"], "trace line with the whole short body %s" % v["traces"])
        check("status=200" in v["traces"], "status trace line")

        long_body = b"fname=b.dmp&ver=5.3.0&data=" + b"A" * 1000
        v = request(probe, tmp, url + "/exp_upd.md", "/", long_body)
        check("host=127.0.0.1 path=/exp_upd.md data_len=%d data=%s" % (len(long_body), long_body[:300].decode())
              in v["traces"], "trace line cuts a long body at 300 characters")
        check(srv.records[-1]["body"] == long_body, "long body arrives whole")

        v = request(probe, tmp, url + "/s503", "/", form)
        check(v.get("status") == "503" and v["response"] == b"busy, try later\0", "503 given back with its body")

        v = request(probe, tmp, url + "/steps", "/", form)
        n = len(ANSWERS["/steps"][1])
        check(v.get("used") == str(n) and v.get("capacity") == str(n + 1) and
              v["response"] == ANSWERS["/steps"][1] + b"\0", "a response of several 32 KiB steps read whole")

        v = request(probe, tmp, url + "/empty", "/", form)
        check(v.get("status") == "200" and v.get("used") == "0" and v.get("capacity") == "1" and
              v["response"] == b"\0", "empty response: used 0, capacity 1, one zero byte (%s)" % v)

        v = request(probe, tmp, url + "/fits", "/", form)
        check(v.get("used") == str(RESPONSE_MAX) and v.get("error") == "" and
              v["response"] == ANSWERS["/fits"][1] + b"\0", "a response of 20 MiB - 32 KiB fits")

        v = request(probe, tmp, url + "/toobig", "/", form)
        check(v.get("status") == "200" and v.get("error", "").startswith("vbuf grow err ") and
              v.get("used") == "0" and v.get("capacity") == "0",
              "one byte more: vbuf grow err, status still given, response empty (%s %s)"
              % (v.get("status"), v.get("error")))

        # Not http or https: refused before any connection.
        before = srv.connections
        v = request(probe, tmp, "ftp://127.0.0.1:%d/x" % srv.port, "/", form)
        check(v.get("status") == "0" and v.get("error", "").startswith("URL parse err ") and
              "Scheme not http/https" in v["traces"], "ftp URL refused (%s)" % v)
        check(srv.connections == before, "ftp URL: no connection")

        v = request(probe, tmp, "no scheme://", "/", form)
        check(v.get("status") == "0" and v.get("error") == "URL parse err 12006\\n" and
              "InternetCrackUrl err(12006)" in v["traces"], "unsplittable URL (%s)" % v)

    # An http URL without a port: plain HTTP to port 80, when the test may listen there.
    try:
        srv = Server(port=80)
    except OSError as e:
        print("port 80 row skipped: cannot listen there (%s)" % e)
    else:
        with srv:
            v = request(probe, tmp, "http://127.0.0.1/exp_upd.md", "/", form)
            check(v.get("status") == "200" and srv.records and srv.records[-1]["body"] == form,
                  "http URL without a port: port 80 (%s)" % v.get("error"))

    # Nothing listening.
    v = request(probe, tmp, "http://127.0.0.1:%d/exp_upd.md" % free_port(), "/", form)
    check(v.get("status") == "0" and v.get("error") == "HttpSendRequest err 12029\\n",
          "nothing listening: HttpSendRequest err 12029 (%s)" % v.get("error"))

    # A server that stalls: the client's time-outs end the request with an error, where without
    # them it would wait for ever. The probe shortens the time-outs to 2 seconds (the build's are
    # in docs/crash-reports.md); a connect that stalls cannot be made on the loopback address.
    # (what the server does, body size)
    for what, drain, size in (("never answers", True, len(form)), ("never reads", False, 32 << 20)):
        with StalledServer(drain) as srv:
            v = request(probe, tmp, "http://127.0.0.1:%d/exp_upd.md" % srv.port, "/", form.ljust(size, b"A"),
                        timeout_ms="2000")
        print("server that %s:" % what, v.get("error"))
        check(v.get("status") == "0" and v.get("error", "").startswith("HttpSendRequest err "),
              "server that %s: the request ends with an error (%s)" % (what, v.get("error")))

    # A server that answers a byte every half second: no single wait reaches the time-outs, and the
    # request would last the server's whole minute. The bound on the whole request (shortened to
    # 3 seconds) gives it up; the probe's run is bounded well below that minute, and the server
    # sees the connection closed long before its minute is over. Wine's own time-outs play no part.
    for part in ("headers", "body"):
        with TricklingServer(part) as srv:
            v = request(probe, tmp, "http://127.0.0.1:%d/exp_upd.md" % srv.port, "/", form,
                        timeout_ms="2000", total_ms="3000")
            left = srv.left_early.wait(10)
        print("server that trickles its %s:" % part, v.get("error"))
        check(v.get("code") == 0 and v.get("status") == "0" and v.get("error") == "request deadline err 12002\\n"
              and left, "server that trickles its %s: the request ends at its bound, the connection closed "
              "(exit %s, status %s, %s, closed %s)" % (part, v.get("code"), v.get("status"), v.get("error"), left))


def make_cert(tmp, name):
    """A throw-away certificate for 127.0.0.1 (Wine matches the name among the DNS names)."""
    cert, key = os.path.join(tmp, name + ".pem"), os.path.join(tmp, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    der = os.path.join(tmp, name + ".der")
    with open(cert) as f:
        write(der, ssl.PEM_cert_to_DER_cert(f.read()))
    return ctx, der


APP_KEY = r"HKCU\Software\Wine\AppDefaults\upload_probe.exe"


def system_version(probe, version):
    """Has Wine show the probe alone another Windows version (None: the prefix's own)."""
    runner = probe.cmd[0]
    if version:
        subprocess.run([runner, "reg", "add", APP_KEY, "/v", "Version", "/t", "REG_SZ", "/d", version, "/f"],
                       capture_output=True, env=probe.env, timeout=60)
    else:
        subprocess.run([runner, "reg", "delete", APP_KEY, "/f"], capture_output=True, env=probe.env, timeout=60)
    return probe.values("os").get("major")


def check_https(probe, tmp):
    form = b"fname=a.dmp&ver=5.3.0&data=QUJD"
    trusted, trusted_der = make_cert(tmp, "trusted")
    untrusted, _ = make_cert(tmp, "untrusted")
    # The first certificate goes into the prefix's trusted roots for these rows only.
    check(probe.values("trust", winpath(trusted_der), "add").get("trust") == "1", "test root added")
    try:
        # As the prefix's own system (before Windows 10: HTTP/1.1 only) and as Windows 10, where
        # the client also offers HTTP/2 (Wine refuses that option; the request must not mind).
        for version in (None, "win10"):
            major = system_version(probe, version)
            print("system major version", major)
            if version:
                check(major == "10", "probe sees Windows 10 (%s)" % major)
            with Server(tls=trusted) as srv:
                v = request(probe, tmp, "https://127.0.0.1:%d/x" % srv.port, "/ignored", form)
                r = srv.records[-1] if srv.records else {}
                check(v.get("status") == "200" and r.get("path") == "/x" and r.get("body") == form
                      and v["response"] == b"secure answer\0",
                      "https URL with a port and a path: that port and path, over TLS (%s %s)"
                      % (v.get("status"), v.get("error")))
            with Server(tls=untrusted) as srv:
                v = request(probe, tmp, "https://127.0.0.1:%d/x" % srv.port, "/ignored", form)
                check(v.get("status") == "0" and v.get("error") == "HttpSendRequest err 12045\\n",
                      "self-signed server: HttpSendRequest err 12045 (%s)" % v.get("error"))
                check(srv.connections == 1 and not srv.records,
                      "self-signed server: one connection, no request, not repeated (%d, %d)"
                      % (srv.connections, len(srv.records)))
        system_version(probe, None)
        # A host name alone means HTTPS on port 443, when this machine lets the test listen there.
        try:
            srv = Server(tls=trusted, port=443)
        except OSError as e:
            print("host name row skipped: cannot listen on port 443 (%s)" % e)
            return
        with srv:
            v = request(probe, tmp, "127.0.0.1", "/exp_upd.md", form)
            r = srv.records[-1] if srv.records else {}
            check(v.get("status") == "200" and r.get("path") == "/exp_upd.md",
                  "host name: HTTPS to port 443, the given path (%s)" % v)
    finally:
        system_version(probe, None)
        probe.values("trust", winpath(trusted_der), "remove")


# ---- the upload step ------------------------------------------------------------------------

def check_upload(probe, tmp):
    with Server() as srv:
        url = "http://127.0.0.1:%d/exp_upd.md" % srv.port
        # A small known file (3k + 1 bytes), and a dump-sized one compressed in place first.
        small = os.path.join(tmp, "vorsum_exception.dmp")
        write(small, b"MDMP known content\x00\xff\xfe+/=" * 3 + b"!")
        dump = read(small)
        probe.values("upload", url, winpath(small), VERSION)
        check(len(srv.records) == 1 and srv.records[-1]["body"] ==
              ("fname=vorsum_exception.dmp&ver=%s&data=%s" % (VERSION, b64url(dump))).encode(),
              "upload of a small file: body byte for byte")
        check(srv.records and srv.records[-1]["headers"].get("Content-Type") == "application/x-www-form-urlencoded",
              "upload: form Content-Type")

        big = os.path.join(tmp, "crash.dmp")
        rng = random.Random(3)
        original = b"MDMP" + b"".join(rng.choice([b"\0" * 64, bytes(rng.getrandbits(8) for _ in range(64))])
                                      for _ in range(3200))
        write(big, original)
        v = probe.values("compress", winpath(big))
        check(v.get("result") == "1", "dump-sized file compressed")
        packed = read(big)
        probe.values("upload", url, winpath(big), VERSION)
        body = srv.records[-1]["body"] if srv.records else b""
        prefix = b"fname=crash.dmp&ver=%s&data=" % VERSION.encode()
        check(body == prefix + b64url(packed).encode(), "upload of a compressed dump: body byte for byte")
        data = body[len(prefix):]
        try:
            check(zlib.decompress(base64.urlsafe_b64decode(data + b"=" * (-len(data) % 4))) == original,
                  "the uploaded data inflates to the dump")
        except (zlib.error, ValueError) as e:
            check(False, "the uploaded data inflates to the dump: %s" % e)

        # Nothing to send: an empty or missing dump, or a dump the system's encoder fails on (a
        # request without its data would only pass for a report).
        empty = os.path.join(tmp, "empty.dmp")
        write(empty, b"")
        count = len(srv.records)
        for args in ((winpath(empty), VERSION), (winpath(os.path.join(tmp, "missing.dmp")), VERSION),
                     (winpath(small), VERSION, "nobase64")):
            probe.values("upload", url, *args)
            check(len(srv.records) == count, "nothing sent: %s" % " ".join(args))

        # The build's own setting: empty by default, and then nothing is sent at all.
        v = probe.values("upload-default", winpath(small), VERSION)
        if v.get("server", "") == "":
            check(len(srv.records) == count and not v["traces"], "no server configured: nothing sent (%s)" % v)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--only", help="one group: base64, compression, http, https, upload")
    a = ap.parse_args()
    probe = Probe(os.path.abspath(a.runner), os.path.abspath(a.probe))
    groups = {"base64": check_base64, "compression": check_compression, "http": check_http,
              "https": check_https, "upload": check_upload}
    with tempfile.TemporaryDirectory(prefix="vorsum-upload-") as tmp:
        for name, fn in groups.items():
            if a.only and name != a.only:
                continue
            print("--", name)
            fn(probe, tmp)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
