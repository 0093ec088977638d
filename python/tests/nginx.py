"""nginx on a loopback port, started with its own configuration in a
folder of its own and stopped by its caller: what the package's tests and
bench/remote.py serve record files with (range requests, as any web server
or object store answers them)."""

import os
import shutil
import signal
import socket
import subprocess
import time

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)

CONFIG = """
daemon off;
master_process {master};
worker_processes {workers};
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 512; }}
http {{
    access_log {root}/access.log;
    client_body_temp_path {root}/tmp/body;
    proxy_temp_path {root}/tmp/proxy;
    fastcgi_temp_path {root}/tmp/fastcgi;
    uwsgi_temp_path {root}/tmp/uwsgi;
    scgi_temp_path {root}/tmp/scgi;
    types {{ }}
    default_type application/octet-stream;
    # As Debian's nginx.conf has them: files sent by sendfile, the headers
    # and the body's first bytes held until a packet is full.
    sendfile on;
    tcp_nopush on;
    server {{
        listen 127.0.0.1:{port};
        root {www};
        # Files held open with the size they had when first served: a file
        # cut short since then ends a response mid-range (the connection
        # dropped).
        location /held/ {{
            alias {www}/;
            open_file_cache max=64 inactive=1h;
            open_file_cache_valid 1h;
        }}
    }}
}}
"""


class Server:
    def __init__(self, root, www=None, workers=1):
        """Serves `www` (by default a folder `root`/www made here); `root`
        holds the configuration and the logs. `workers`: nginx's
        worker_processes (one process serving all by default; "auto", as
        Debian's nginx.conf has it, a master and a worker a core)."""
        self.root = root
        self.www = www or root / "www"
        self.www.mkdir(parents=True, exist_ok=True)
        (root / "tmp").mkdir(parents=True, exist_ok=True)
        for attempt in range(5):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            (root / "nginx.conf").write_text(CONFIG.format(root=root, www=self.www, port=port, workers=workers,
                                                                 master="off" if workers == 1 else "on"))
            self.process = subprocess.Popen([NGINX, "-p", str(root), "-c", str(root / "nginx.conf")],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for _ in range(200):
                if self.process.poll() is not None:
                    break
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                    self.url = f"http://127.0.0.1:{port}"
                    return
                except OSError:
                    time.sleep(0.02)
            self.stop()
        raise RuntimeError(f"nginx did not start: {(root / 'error.log').read_text() if (root / 'error.log').exists() else ''}")

    def put(self, path, name=None):
        name = name or os.path.basename(path)
        shutil.copyfile(path, self.www / name)
        return f"{self.url}/{name}"

    def requests(self):
        return (self.root / "access.log").read_text().count("\n")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
