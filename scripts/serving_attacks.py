"""Fresh-client latency while other clients hold a server's connections.

For each attack a set of clients misbehaves against the server on
127.0.0.1:PORT while a fresh client asks for PATH every PROBE_GAP seconds on
a new connection; each row reports how many probes were answered and the
median, 99th percentile and longest answer time. A figure, not a test: used
by scripts/bench-serving.sh.

    python3 scripts/serving_attacks.py PORT PATH BIG_PATH [row ...]

A row "a+b" runs attacks a and b at once; the row "served-1000" instead
counts how many of 1,000 keep-alive connections opened at once are served.
"""

import math
import multiprocessing
import selectors
import socket
import statistics
import struct
import subprocess
import sys
import time

PROBES = 100
PROBE_GAP = 0.2  # 100 probes span the 10 s deadlines: clients given up and coming back count too
PROBE_TIMEOUT = 5.0
SETTLE = 2.0  # seconds the attack runs before the first probe


def request(path, extra=""):
    return f"GET {path} HTTP/1.1\r\nhost: bench\r\n{extra}\r\n".encode()


def probe(port, path):
    """Seconds until a whole answer arrived on a new connection; None on failure."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT) as sock:
            sock.sendall(request(path, "connection: close\r\n"))
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                head, sep, body = data.partition(b"\r\n\r\n")
                if sep:
                    for line in head.split(b"\r\n")[1:]:
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length" and len(body) >= int(value):
                            return time.monotonic() - start
            return None
    except OSError:
        return None


# Attacks run in processes of their own, so that the probe's timing never
# waits for the attacking clients' share of the interpreter.
PROCESSES = multiprocessing.get_context("fork")


class Attack:
    """Clients run in a process of their own until stop()."""

    def __init__(self, port):
        self.port = port
        self.stopping = PROCESSES.Event()
        self.process = PROCESSES.Process(target=self.run, daemon=True)

    def start(self):
        self.process.start()

    def stop(self):
        self.stopping.set()
        self.process.join(30)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()

    def connect(self, rcvbuf=None):
        sock = socket.socket()
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(5)
        try:
            sock.connect(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            return None
        sock.setblocking(False)
        return sock


class SlowBodies(Attack):
    """POSTs that announce a large body and send one byte every 5 s."""

    def __init__(self, port, count):
        super().__init__(port)
        self.count = count

    def run(self):
        socks = []
        while not self.stopping.is_set():
            socks = [s for s in socks if s.fileno() >= 0]
            while len(socks) < self.count and not self.stopping.is_set():
                sock = self.connect()
                if sock is None:
                    break
                try:
                    sock.send(b"POST / HTTP/1.1\r\nhost: bench\r\ncontent-length: 100000000\r\n\r\n")
                except OSError:
                    sock.close()
                    continue
                socks.append(sock)
            for sock in socks:
                try:
                    sock.send(b"x")
                except OSError:
                    sock.close()
            self.stopping.wait(5)
        for sock in socks:
            sock.close()


class SlowReaders(Attack):
    """Readers of a large file, each taking 16 KiB per second."""

    def __init__(self, port, count, path):
        super().__init__(port)
        self.count = count
        self.path = path

    def run(self):
        socks = []
        while not self.stopping.is_set():
            socks = [s for s in socks if s.fileno() >= 0]
            while len(socks) < self.count and not self.stopping.is_set():
                sock = self.connect(rcvbuf=16384)
                if sock is None:
                    break
                try:
                    sock.send(request(self.path))
                except OSError:
                    sock.close()
                    continue
                socks.append(sock)
            for sock in socks:
                try:
                    if not sock.recv(16384):
                        sock.close()
                except BlockingIOError:
                    pass
                except OSError:
                    sock.close()
            self.stopping.wait(1)
        for sock in socks:
            sock.close()


class IdleSockets(Attack):
    """Connections that send nothing, opened again when the server closes them."""

    def __init__(self, port, count):
        super().__init__(port)
        self.count = count

    def run(self):
        selector = selectors.DefaultSelector()
        open_count = 0
        while not self.stopping.is_set():
            while open_count < self.count:
                sock = self.connect()
                if sock is None:
                    break
                selector.register(sock, selectors.EVENT_READ)
                open_count += 1
            for key, _ in selector.select(0.2):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    open_count -= 1
        for key in list(selector.get_map().values()):
            key.fileobj.close()


class Resets(Attack):
    """Connections reset by the client before the server accepts them."""

    def __init__(self, port, count):
        super().__init__(port)
        self.count = count

    def run(self):
        linger = struct.pack("ii", 1, 0)
        for _ in range(self.count):
            if self.stopping.is_set():
                break
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            try:
                sock.connect(("127.0.0.1", self.port))
            except OSError:
                pass
            sock.close()
        self.stopping.wait()


class Program(Attack):
    """An outside program (slowhttptest, wrk) run for the length of the row."""

    def __init__(self, port, argv):
        self.port = port
        self.argv = argv
        self.process = None

    def start(self):
        self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def rows(port, path, big_path):
    url = f"http://127.0.0.1:{port}{path}"
    return {
        "slow-bodies-64": lambda: SlowBodies(port, 64),
        "slow-readers-80": lambda: SlowReaders(port, 80, big_path),
        "slow-readers-200": lambda: SlowReaders(port, 200, big_path),
        "slowloris-1000": lambda: Program(port, ["slowhttptest", "-H", "-c", "1000", "-r", "1000", "-i", "5",
                                                 "-l", "3600", "-u", url]),
        "idle-200": lambda: IdleSockets(port, 200),
        "keepalive-wrk-200": lambda: Program(port, ["wrk", "-t2", "-c200", "-d3600s", url]),
        "resets-3000": lambda: Resets(port, 3000),
        "quiet": lambda: None,
        "served-1000": lambda: None,
    }


def measure(port, path, attacks):
    for attack in attacks:
        attack.start()
    time.sleep(SETTLE)
    times = []
    failed = 0
    for _ in range(PROBES):
        took = probe(port, path)
        if took is None:
            failed += 1
        else:
            times.append(took)
        time.sleep(PROBE_GAP)
    for attack in attacks:
        attack.stop()
    return times, failed


def keep_alive_connections_served(port, path, count):
    """Opens `count` connections, then asks for PATH on each, then once more
    on each: how many got both answers."""
    socks = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT)
        socks.append(sock)
    served = 0
    for sock in socks:
        answered = 0
        for _ in range(2):
            try:
                sock.sendall(request(path))
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                length = next(int(line.partition(b":")[2]) for line in head.split(b"\r\n")[1:]
                              if line.partition(b":")[0].strip().lower() == b"content-length")
                while len(body) < length:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    body += chunk
                answered += 1
            except (OSError, StopIteration):
                break
        served += answered == 2
    for sock in socks:
        sock.close()
    return served


def main():
    port, path, big_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    table = rows(port, path, big_path)
    chosen = sys.argv[4:] or list(table)
    for name in chosen:
        if name == "served-1000":
            print(f"{name} {keep_alive_connections_served(port, path, 1000)}", flush=True)
            continue
        # "a+b" runs both attacks at once.
        attacks = [attack for attack in (table[part]() for part in name.split("+")) if attack]
        times, failed = measure(port, path, attacks)
        if times:
            ordered = sorted(times)
            # Nearest rank: the smallest time that at least 99 % of the
            # answers took no longer than (of 100 answers, the 99th).
            p99 = ordered[math.ceil(len(ordered) * 0.99) - 1]
            print(f"{name} {len(times)} {failed} {statistics.median(times) * 1000:.1f} {p99 * 1000:.1f} "
                  f"{ordered[-1] * 1000:.1f}", flush=True)
        else:
            print(f"{name} 0 {failed} - - -", flush=True)
        time.sleep(1)


if __name__ == "__main__":
    main()
