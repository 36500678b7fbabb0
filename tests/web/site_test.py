"""The page's site writer and its loopback server (web/site.py), run as
`./demo web` and `./demo site` run them: as processes, over real sockets."""

import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SITE_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "site.py")
PYTHON = "/usr/bin/python3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_page(folder):
    """A built page folder as the web build leaves it: the page, and the
    build's own files beside it."""
    files = {
        "index.html": b"<!doctype html><title>page</title>",
        "page.js": b"export {};",
        "chaostri.wasm": b"\0asm\1\0\0\0",
        "manifest.webmanifest": b"{}",
        "thumbs/chaostri.png": b"\x89PNG",
        "Makefile": b"all:",
        "cmake_install.cmake": b"# build",
        "CMakeFiles/web_page.dir/build.make": b"# build",
        ".hidden.js": b"secret",
    }
    for name, body in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
    outside = os.path.join(os.path.dirname(folder), "outside.js")
    with open(outside, "wb") as f:
        f.write(b"from outside")
    os.symlink(outside, os.path.join(folder, "linked.js"))
    os.symlink("/etc", os.path.join(folder, "etc"))


def write(page, site):
    return subprocess.run([PYTHON, "-I", SITE_PY, "write", page, site], capture_output=True, text=True, timeout=30)


def all_files(folder):
    found = []
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


class Site(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.page = os.path.join(self.tmp.name, "web")
        os.mkdir(self.page)
        make_page(self.page)

    def tearDown(self):
        self.tmp.cleanup()

    def test_holds_the_pages_own_files_and_nothing_else(self):
        site = os.path.join(self.tmp.name, "site")
        r = write(self.page, site)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            all_files(site),
            ["chaostri.wasm", "index.html", "manifest.webmanifest", "page.js", "thumbs/chaostri.png"])
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        # Nothing left beside it.
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["outside.js", "site", "web"])

    def test_replaces_a_site_written_before_but_no_other_folder(self):
        site = os.path.join(self.tmp.name, "site")
        self.assertEqual(write(self.page, site).returncode, 0)
        os.remove(os.path.join(self.page, "page.js"))
        self.assertEqual(write(self.page, site).returncode, 0)
        self.assertNotIn("page.js", all_files(site))
        # A folder of the user's own is never emptied.
        mine = os.path.join(self.tmp.name, "mine")
        os.mkdir(mine)
        with open(os.path.join(mine, "notes.txt"), "w") as f:
            f.write("mine")
        r = write(self.page, mine)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("holds other files", r.stderr)
        self.assertEqual(os.listdir(mine), ["notes.txt"])
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["mine", "outside.js", "site", "web"])

    def test_a_folder_without_a_page_is_refused(self):
        r = write(os.path.join(self.page, "thumbs"), os.path.join(self.tmp.name, "site"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("no index.html", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "site")))


class Server(unittest.TestCase):
    """A server on a port of its own, serving a page folder as it is (the
    build's files included), so what it refuses is there to be asked for."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.page = os.path.join(self.tmp.name, "web")
        os.mkdir(self.page)
        make_page(self.page)
        self.port = free_port()
        self.server = self.start(str(self.port))

    def tearDown(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()
        self.server.stderr.close()
        self.tmp.cleanup()

    def start(self, port, *options):
        server = subprocess.Popen([PYTHON, "-I", SITE_PY, "serve", self.page, port, "--timeout", "1", *options],
                                  stderr=subprocess.PIPE, text=True)
        self.first_line = server.stderr.readline()
        return server

    def ask(self, path, host=None, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        c.putheader("Host", host if host is not None else f"127.0.0.1:{self.port}")
        c.endheaders()
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, r.getheader("Content-Type"), body

    def raw(self, request):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request)
            s.shutdown(socket.SHUT_WR)
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        return answer

    def test_says_where_the_page_is(self):
        self.assertEqual(self.first_line, f"demo: the page is at http://127.0.0.1:{self.port}/ (Ctrl-C ends the server)\n")

    def test_serves_the_pages_files_with_their_types(self):
        cases = [
            ("/", "text/html; charset=utf-8", b"<!doctype html><title>page</title>"),
            ("/?program=trigmap&clock=1", "text/html; charset=utf-8", b"<!doctype html><title>page</title>"),
            ("/page.js", "text/javascript; charset=utf-8", b"export {};"),
            ("/chaostri.wasm", "application/wasm", b"\0asm\1\0\0\0"),
            ("/manifest.webmanifest", "application/manifest+json", b"{}"),
            ("/thumbs/chaostri.png", "image/png", b"\x89PNG"),
        ]
        for path, kind, body in cases:
            with self.subTest(path=path):
                self.assertEqual(self.ask(path), (200, kind, body))
        for host in (f"localhost:{self.port}", f"LOCALHOST:{self.port}"):
            self.assertEqual(self.ask("/page.js", host)[0], 200, host)
        self.assertEqual(self.ask("/page.js", method="HEAD")[0], 200)

    def test_answers_nothing_but_the_pages_files(self):
        refused = ["/Makefile", "/cmake_install.cmake", "/CMakeFiles/web_page.dir/build.make", "/.hidden.js",
                   "/linked.js", "/etc/passwd", "/thumbs/", "/thumbs", "/../outside.js", "/%2e%2e/outside.js",
                   "/thumbs/..%2f..%2foutside.js", "/%00", "/index.html%00.png", "/page.js/",
                   "/%ff.js", "/no-such.js", "*"]
        for path in refused:
            with self.subTest(path=path):
                status, _, body = self.ask(path)
                self.assertEqual(status, 404)
                self.assertNotIn(self.tmp.name.encode(), body)

    def test_answers_only_for_its_own_name_and_port(self):
        # A page of another site whose name was made to resolve to 127.0.0.1.
        for host in ["rebound.example", f"rebound.example:{self.port}", "127.0.0.1", f"127.0.0.1:{self.port + 1}",
                     "127.0.0.1:99999", "127.0.0.1:port", f"127.0.0.2:{self.port}", ""]:
            with self.subTest(host=host):
                status, _, body = self.ask("/index.html", host)
                self.assertEqual(status, 421)
                self.assertNotIn(b"<title>", body)

    def test_malformed_requests_get_a_status_and_no_traceback(self):
        for request in [b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"\x00\x01\x02\r\n\r\n",
                        b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n",
                        b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 3\r\n\r\nabc" % self.port]:
            with self.subTest(request=request[:20]):
                answer = self.raw(request)
                self.assertRegex(answer, rb"^HTTP/1\.[01] [45]\d\d ")
        self.assertIsNone(self.server.poll())
        self.server.send_signal(signal.SIGTERM)
        self.server.wait(timeout=10)
        self.assertEqual(self.server.stderr.read(), "")

    def test_a_connection_that_says_nothing_is_closed(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            started = time.monotonic()
            self.assertEqual(s.recv(1), b"")  # closed by the server, not by our own timeout
            self.assertLess(time.monotonic() - started, 9)
        self.assertEqual(self.ask("/")[0], 200)

    def test_ends_on_the_signals_that_end_a_server_and_frees_its_port(self):
        for signum, status in [(signal.SIGTERM, 128 + 15), (signal.SIGHUP, 128 + 1), (signal.SIGINT, 130)]:
            with self.subTest(signal=signum):
                # A connection held open does not keep the server alive.
                held = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                self.server.send_signal(signum)
                self.assertEqual(self.server.wait(timeout=10), status)
                held.close()
                with socket.socket() as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind(("127.0.0.1", self.port))
                self.server.stderr.close()
                self.server = self.start(str(self.port))
                self.assertIn(f":{self.port}/", self.first_line)

    def test_a_signal_the_moment_it_says_where_the_page_is_ends_it_the_same_way(self):
        # The first line comes before the server serves: a signal then is
        # no different from one that comes later.
        for signum, status in [(signal.SIGTERM, 128 + 15), (signal.SIGHUP, 128 + 1), (signal.SIGINT, 130)]:
            for _ in range(10):
                with self.subTest(signal=signum):
                    self.server.send_signal(signum)
                    self.assertEqual(self.server.wait(timeout=10), status)
                    self.assertEqual(self.server.stderr.read(), "")
                    self.server.stderr.close()
                    self.server = self.start(str(self.port))

    def test_a_port_that_is_taken(self):
        # Asked for by name: that port or nothing.
        other = self.start(str(self.port))
        self.assertEqual(other.wait(timeout=10), 1)
        self.assertRegex(self.first_line, rf"^demo: port {self.port} on 127\.0\.0\.1 cannot be used: .+\n$")
        self.assertEqual(other.stderr.read(), "")
        other.stderr.close()
        # The default: another one, said so.
        other = self.start(str(self.port), "--any-port-if-taken")
        try:
            self.assertRegex(self.first_line, rf"^demo: port {self.port} is taken; using \d+ instead\n$")
            line = other.stderr.readline()
            self.assertRegex(line, r"^demo: the page is at http://127\.0\.0\.1:\d+/")
            self.assertNotIn(f":{self.port}/", line)
        finally:
            other.kill()
            other.wait()
            other.stderr.close()

    def test_bad_port_numbers_and_options_are_refused_in_one_line(self):
        port = str(free_port())
        for args in [["0"], ["65536"], ["99999"], ["80a"], ["-1"], [""],
                     [port, "--timeout"], [port, "--timeout", "soon"], [port, "--timeout", "0"],
                     [port, "--timeout", "-1"], [port, "--any-port"]]:
            with self.subTest(args=args):
                r = subprocess.run([PYTHON, "-I", SITE_PY, "serve", self.page, *args], capture_output=True, text=True,
                                   timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertRegex(r.stderr, r"^demo: [^\n]+\n$")


if __name__ == "__main__":
    unittest.main()
