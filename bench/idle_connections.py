"""Memory of idle keep-alive connections, for scripts/bench-idle.sh.

Opens COUNT connections to a server on 127.0.0.1:PORT, asks one request on
each and reads its answer, so that every connection has served a request and
now waits for the next. Prints the resident memory of the server's processes
(PIDS, with their children) before, while the connections wait, and a few
seconds after they are closed, in KB:

    python3 bench/idle_connections.py PORT COUNT PID...
    -> before=<KB> idle=<KB> after=<KB>
"""

import os
import selectors
import socket
import sys
import time

REQUEST = b"GET /small.html HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n"


def descendants(pids):
    """The processes given and all their children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], list(pids)
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def resident_kb(pids):
    total = 0
    for pid in descendants(pids):
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def answer_complete(data):
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    length = 0
    for line in data[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return len(data) >= head_end + 4 + length


def open_and_ask(port, count):
    connections = []
    selector = selectors.DefaultSelector()
    received = {}
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(REQUEST)
        sock.setblocking(False)
        connections.append(sock)
        received[sock] = b""
        selector.register(sock, selectors.EVENT_READ)
        # Read what has come so far, so that answers do not pile up.
        for key, _ in selector.select(timeout=0):
            take_answer(key.fileobj, received, selector)
    deadline = time.monotonic() + 60
    while selector.get_map() and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            take_answer(key.fileobj, received, selector)
    answered = sum(1 for sock in connections if answer_complete(received[sock]))
    selector.close()
    return connections, answered


def take_answer(sock, received, selector):
    try:
        chunk = sock.recv(65536)
    except BlockingIOError:
        return
    received[sock] += chunk
    if not chunk or answer_complete(received[sock]):
        selector.unregister(sock)


def main():
    port, count, pids = int(sys.argv[1]), int(sys.argv[2]), [int(p) for p in sys.argv[3:]]
    # A first request, so that every server has served once before.
    warm, _ = open_and_ask(port, 1)
    warm[0].close()
    time.sleep(1)
    before = resident_kb(pids)
    connections, answered = open_and_ask(port, count)
    time.sleep(0.5)
    idle = resident_kb(pids)
    for sock in connections:
        sock.close()
    time.sleep(3)
    after = resident_kb(pids)
    print(f"before={before} idle={idle} after={after} answered={answered}")


if __name__ == "__main__":
    main()
