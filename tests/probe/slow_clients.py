#!/usr/bin/env python3
"""Clients that misbehave against one of the program's servers while a well-behaved one keeps asking, and a client
on a slow link.
  slow_clients.py PORT REQUEST [--trickle-body] [--seconds S]
  slow_clients.py PORT REQUEST --stall OTHER_REQUEST [--byte-every B] [--seconds S]
  slow_clients.py PORT REQUEST --read-rate BYTES_PER_SECOND [--fast-after F]
REQUEST and OTHER_REQUEST may hold \r and \n escapes. For S seconds (default 24): one client sends REQUEST a byte
every 2 s (with --trickle-body: the head at once, then the body a byte every 2 s),
another sends nothing but carriage returns, and a third sends REQUEST every second. Prints one JSON line: the third
client's waits in seconds, the first bytes of its replies that were not "HTTP/1.0 200 OK", and the bytes the flood
got into the connection before the server dropped it. Exit status 0 unless the third client could not connect.
With --stall: one client sends REQUEST and takes a byte of the reply every B seconds (default 3; 0: none) while
another sends OTHER_REQUEST every second; prints the other's waits, its bad replies and the bytes the first took.
With --read-rate: one client sends REQUEST and reads the reply at that rate (after F seconds as fast as it comes);
prints one JSON line with the bytes received, the seconds taken and how the stream ended ("end" when the server
closed it cleanly)."""
import argparse
import json
import socket
import threading
import time


def ask(port, request, timeout=60):
    """One exchange on a fresh connection: the reply's first bytes and the seconds it took."""
    asked = time.time()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        reply = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            reply += chunk
    return reply[:40], time.time() - asked


# How long the misbehaving clients may take to connect before the well-behaved one starts asking.
CONNECT_BOUND = 60


class Connected:
    """Set by a misbehaving client once it is connected and has sent its first bytes, or once it failed before
    that (the failure kept)."""

    def __init__(self):
        self.event = threading.Event()
        self.failure = None

    def set(self):
        self.event.set()

    def failed(self, error):
        if not self.event.is_set():
            self.failure = error
        self.event.set()


def wait_connected(clients, what):
    """Waits until every client has connected: the misbehaving clients are queued at the server before the
    well-behaved one asks, so its first request waits behind them whatever the machine's load."""
    deadline = time.time() + CONNECT_BOUND
    for client in clients:
        if not client.event.wait(max(0.0, deadline - time.time())):
            raise RuntimeError("%s did not connect within %d s" % (what, CONNECT_BOUND))
        if client.failure is not None:
            raise RuntimeError("%s could not connect: %s" % (what, client.failure))


def ask_every_second(port, request, stop):
    """Sends request on a fresh connection every second until the time `stop`; returns (waits, bad replies)."""
    waits, refused = [], []
    while time.time() < stop:
        reply, took = ask(port, request)
        if not reply.startswith(b"HTTP/1.0 200 OK"):
            refused.append(reply.decode("latin-1"))
        waits.append(round(took, 2))
        time.sleep(1)
    return waits, refused


def hold_others(port, request, seconds=24, trickle_after=0):
    """See the module's description; returns (waits, bad replies, bytes flooded). The seconds count from the moment
    both misbehaving clients have connected."""
    stop = [float("inf")]  # set once they have connected
    flooded = [0]
    connected = [Connected(), Connected()]

    def trickle():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(request[:trickle_after])
                for byte in request[trickle_after:]:
                    connection.sendall(bytes([byte]))
                    connected[0].set()
                    if time.time() > stop[0]:
                        break
                    time.sleep(2)
        except OSError as error:
            connected[0].failed(error)  # after the first byte: dropped, what the server's bound is for

    def flood():
        chunk = b"\r" * 65536
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
                connected[1].set()
                while time.time() < stop[0]:
                    connection.sendall(chunk)
                    flooded[0] += len(chunk)
        except OSError as error:
            connected[1].failed(error)

    bad = [threading.Thread(target=trickle), threading.Thread(target=flood)]
    for thread in bad:
        thread.start()
    try:
        wait_connected(connected, "the trickling and the flooding client")
    finally:
        stop[0] = time.time() + seconds
    waits, refused = ask_every_second(port, request, stop[0])
    for thread in bad:
        thread.join()
    return waits, refused, flooded[0]


def hold_with_stalled_reader(port, request, other_request, seconds=50, byte_every=3):
    """One client sends request and then takes a byte of the reply every byte_every seconds (none with 0) for the
    given seconds, while another sends other_request every second. Returns (the other's waits, its bad replies,
    bytes the stalled client took)."""
    stop = [float("inf")]  # set once the stalling client has sent its request
    taken = [0]
    sent = Connected()

    def stall():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(request)
                sent.set()
                while time.time() < stop[0]:
                    time.sleep(byte_every or 1)
                    if byte_every:
                        taken[0] += len(connection.recv(1))
        except OSError as error:
            sent.failed(error)

    stalled = threading.Thread(target=stall)
    stalled.start()
    try:
        wait_connected([sent], "the stalling client")
    finally:
        stop[0] = time.time() + seconds
    waits, refused = ask_every_second(port, other_request, stop[0])
    stalled.join()
    return waits, refused, taken[0]


def read_slowly(port, request, rate, fast_after=None):
    """Sends request and reads the reply at `rate` bytes per second (as fast as it comes once fast_after seconds have
    passed). Returns (reply, seconds, how the stream ended: "end" or the error's text)."""
    started = time.time()
    reply = bytearray()
    ended = "end"
    with socket.create_connection(("127.0.0.1", port), timeout=120) as connection:
        connection.sendall(request)
        try:
            while True:
                elapsed = time.time() - started
                fast = fast_after is not None and elapsed >= fast_after
                allowed = 1 << 20 if fast else int(rate * elapsed) - len(reply)
                if allowed <= 0:
                    time.sleep(0.02)
                    continue
                chunk = connection.recv(min(allowed, 65536))
                if not chunk:
                    break
                reply += chunk
        except OSError as e:
            ended = str(e)
    return bytes(reply), time.time() - started, ended


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("request")
    parser.add_argument("--trickle-body", action="store_true")
    parser.add_argument("--seconds", type=float, default=24)
    parser.add_argument("--stall")
    parser.add_argument("--byte-every", type=float, default=3)
    parser.add_argument("--read-rate", type=float)
    parser.add_argument("--fast-after", type=float)
    args = parser.parse_args()
    request = args.request.encode("latin-1").decode("unicode_escape").encode("latin-1")
    if args.stall:
        other = args.stall.encode("latin-1").decode("unicode_escape").encode("latin-1")
        waits, refused, taken = hold_with_stalled_reader(args.port, request, other, args.seconds, args.byte_every)
        print(json.dumps({"waits": waits, "refused": refused, "taken": taken}))
        return
    if args.read_rate:
        reply, took, ended = read_slowly(args.port, request, args.read_rate, args.fast_after)
        head = reply.split(b"\r\n", 1)[0].decode("latin-1")
        body = len(reply) - reply.find(b"\r\n\r\n") - 4 if b"\r\n\r\n" in reply else 0
        print(json.dumps({"status": head, "bytes": len(reply), "body": body, "seconds": round(took, 1),
                          "ended": ended}))
        return
    trickle_after = request.index(b"\r\n\r\n") + 4 if args.trickle_body else 0
    waits, refused, flooded = hold_others(args.port, request, args.seconds, trickle_after)
    print(json.dumps({"waits": waits, "refused": refused, "flooded": flooded}))


if __name__ == "__main__":
    main()
