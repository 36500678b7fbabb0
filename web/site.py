"""The page as a static site, and a server for it on the loopback address.

    site.py write PAGE_DIR SITE_DIR      copy the page's own files into SITE_DIR
    site.py serve SITE_DIR PORT [--any-port-if-taken] [--timeout SECONDS]

The built page folder also holds what the build leaves beside the page
(its makefiles, CMakeFiles/); the site is the page's own files and nothing
else: the kinds a browser loads, no hidden files, no symbolic links.

The server answers GET and HEAD for those files only, and only when the
request names this server as 127.0.0.1 or localhost with its port, so a page
of another site that has its name resolve to 127.0.0.1 (DNS rebinding) reads
nothing. It lists no folder, follows no symbolic link, gives every
connection a time limit, and answers a malformed request with a status.
Standard library only: it runs on the distribution's own interpreter.
"""

import http.server
import os
import re
import shutil
import signal
import socketserver
import stat
import sys
import tempfile
import urllib.parse

# What a browser loads of the page, by name ending, and what it is.
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".json": "application/json",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
    ".gif": "image/gif",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
    ".txt": "text/plain; charset=utf-8",
}

# Folders of the build, never the page's.
BUILD_FOLDERS = {"CMakeFiles"}


def say(line):
    print(f"demo: {line}", file=sys.stderr, flush=True)


def page_file(name):
    return not name.startswith(".") and os.path.splitext(name)[1] in CONTENT_TYPES


def page_files(page_dir, below=""):
    """The page's own files under page_dir, as paths relative to it."""
    found = []
    for entry in sorted(os.scandir(os.path.join(page_dir, below)), key=lambda e: e.name):
        relative = os.path.join(below, entry.name)
        if entry.is_symlink() or entry.name.startswith("."):
            continue
        if entry.is_dir() and entry.name not in BUILD_FOLDERS:
            found += page_files(page_dir, relative)
        elif entry.is_file() and page_file(entry.name):
            found.append(relative)
    return found


def looks_like_a_site(site_dir):
    """A folder that holds a site written before, and nothing else."""
    files = page_files(site_dir)
    if "index.html" not in files:
        return False
    for root, dirs, names in os.walk(site_dir):
        for name in names + dirs:
            path = os.path.join(root, name)
            if os.path.islink(path) or (not os.path.isdir(path) and os.path.relpath(path, site_dir) not in files):
                return False
    return True


def write_site(page_dir, site_dir):
    """Copies the page into site_dir: into a new folder beside it, then in
    place of it, so a site is never half-written."""
    files = page_files(page_dir)
    if "index.html" not in files:
        say(f"{page_dir} holds no page (no index.html): build it first")
        return 1
    site_dir = os.path.abspath(site_dir)
    if os.path.lexists(site_dir):
        if not os.path.isdir(site_dir) or os.path.islink(site_dir):
            say(f"{site_dir} is not a folder")
            return 1
        if os.listdir(site_dir) and not looks_like_a_site(site_dir):
            say(f"{site_dir} holds other files than a site: name a new or empty folder")
            return 1
    parent = os.path.dirname(site_dir)
    os.makedirs(parent, exist_ok=True)
    new = tempfile.mkdtemp(prefix=".site-", dir=parent)
    try:
        for relative in files:
            os.makedirs(os.path.join(new, os.path.dirname(relative)), exist_ok=True)
            shutil.copyfile(os.path.join(page_dir, relative), os.path.join(new, relative))
        os.chmod(new, 0o755)
        if os.path.lexists(site_dir):
            old = tempfile.mkdtemp(prefix=".site-old-", dir=parent)
            os.rename(site_dir, os.path.join(old, "site"))
            os.rename(new, site_dir)
            shutil.rmtree(old)
        else:
            os.rename(new, site_dir)
    except BaseException:
        shutil.rmtree(new, ignore_errors=True)
        raise
    say(f"the site is in {site_dir}: {len(files)} files")
    return 0


class PageRequests(http.server.BaseHTTPRequestHandler):
    server_version = "chaos-demos"
    sys_version = ""
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.answer(with_body=True)

    def do_HEAD(self):
        self.answer(with_body=False)

    def refuse(self, status, reason):
        body = f"{status} {reason}\n".encode()
        self.send_response(status, reason)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_error(self, code, message=None, explain=None):
        # The standard library's own refusals (a bad request line, an
        # unknown method), in the same plain form as ours, with a status
        # line even where the request line was too broken to name a version.
        self.request_version = self.protocol_version
        self.refuse(code, self.responses.get(code, ("Error",))[0])

    def named_host(self):
        port = self.server.server_address[1]
        names = [f"127.0.0.1:{port}", f"localhost:{port}"]
        if port == 80:
            names += ["127.0.0.1", "localhost"]
        return self.headers.get("Host", "").lower() in names

    def page_path(self):
        """The file a request names, or None: no folder, no link, nothing
        outside the site, no hidden or foreign file."""
        target = urllib.parse.urlsplit(self.path).path
        if not target.startswith("/"):
            return None
        try:
            target = urllib.parse.unquote(target, errors="strict")
        except UnicodeDecodeError:
            return None
        if target == "/":
            target = "/index.html"
        parts = target[1:].split("/")
        if any(part in ("", ".", "..") or "\0" in part or "\\" in part for part in parts):
            return None
        if not page_file(parts[-1]) or any(part.startswith(".") for part in parts):
            return None
        path = self.server.site_dir
        for part in parts:
            path = os.path.join(path, part)
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                return None
            if stat.S_ISLNK(mode):
                return None
        return path if stat.S_ISREG(mode) else None

    def answer(self, with_body):
        if not self.named_host():
            self.refuse(421, "Misdirected Request: this server answers for 127.0.0.1 and localhost only")
            return
        path = self.page_path()
        if path is None:
            self.refuse(404, "Not Found")
            return
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.refuse(404, "Not Found")
            return
        self.send_response(200)
        self.send_header("Content-Type", CONTENT_TYPES[os.path.splitext(path)[1]])
        self.send_header("Content-Length", str(len(body)))
        # Asked again each time, so a new build (and a new service worker) is seen.
        self.send_header("Cache-Control", "no-cache")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.end_headers()
        if with_body:
            self.wfile.write(body)


class PageServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, site_dir, port, timeout):
        self.site_dir = site_dir
        self.connection_timeout = timeout
        super().__init__(("127.0.0.1", port), PageRequests)

    def finish_request(self, request, client_address):
        request.settimeout(self.connection_timeout)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # A connection that timed out or broke off: nothing to say about it.
        pass


def end_on(signum, frame):
    raise SystemExit(128 + signum)


def serve(site_dir, port, any_port_if_taken, timeout):
    # Set first: a signal that comes while the server starts or closes ends
    # it with the same status as one that comes while it serves.
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, end_on)
    if not os.path.isfile(os.path.join(site_dir, "index.html")):
        say(f"{site_dir} holds no page (no index.html)")
        return 1
    try:
        server = PageServer(site_dir, port, timeout)
    except OSError as e:
        if not any_port_if_taken:
            say(f"port {port} on 127.0.0.1 cannot be used: {e.strerror}")
            return 1
        server = PageServer(site_dir, 0, timeout)
        say(f"port {port} is taken; using {server.server_port} instead")
    say(f"the page is at http://127.0.0.1:{server.server_port}/ (Ctrl-C ends the server)")
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


def port_number(text):
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        say(f"the port is a number from 1 to 65535, e.g. 8000 (not {text!r})")
        return None
    return int(text)


def serve_options(rest):
    """(any_port_if_taken, timeout) from the options after the port, or
    None, said why, for one it does not know or a timeout that is no
    number of seconds."""
    any_port, timeout = False, 10.0
    while rest:
        option, rest = rest[0], rest[1:]
        if option == "--any-port-if-taken":
            any_port = True
        elif option == "--timeout" and rest and re.fullmatch(r"\d+(\.\d+)?", rest[0]) and float(rest[0]) > 0:
            timeout, rest = float(rest[0]), rest[1:]
        else:
            say(f"serve takes --any-port-if-taken and --timeout SECONDS after the port (not {option!r})")
            return None
    return any_port, timeout


def main(args):
    if len(args) == 3 and args[0] == "write":
        return write_site(args[1], args[2])
    if len(args) >= 3 and args[0] == "serve":
        port = port_number(args[2])
        if port is None:
            return 2
        options = serve_options(args[3:])
        if options is None:
            return 2
        return serve(os.path.abspath(args[1]), port, *options)
    print(__doc__.strip().splitlines()[2], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
