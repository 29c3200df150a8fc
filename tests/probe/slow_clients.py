#!/usr/bin/env python3
"""Clients that misbehave against one of the program's servers while a well-behaved one keeps asking.
  slow_clients.py PORT REQUEST [--trickle-body] [--seconds S]
REQUEST may hold \r and \n escapes. For S seconds (default 24): one client sends REQUEST a byte every 2 s (with
--trickle-body: the head at once, then the body a byte every 2 s),
another sends nothing but carriage returns, and a third sends REQUEST every second. Prints one JSON line: the third
client's waits in seconds, the first bytes of its replies that were not "HTTP/1.0 200 OK", and the bytes the flood
got into the connection before the server dropped it. Exit status 0 unless the third client could not connect."""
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


def hold_others(port, request, seconds=24, trickle_after=0):
    """See the module's description; returns (waits, bad replies, bytes flooded)."""
    stop = time.time() + seconds
    flooded = [0]

    def trickle():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(request[:trickle_after])
                for byte in request[trickle_after:]:
                    if time.time() > stop:
                        break
                    connection.sendall(bytes([byte]))
                    time.sleep(2)
        except OSError:
            pass  # dropped: what the server's bound is for

    def flood():
        chunk = b"\r" * 65536
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
                while time.time() < stop:
                    connection.sendall(chunk)
                    flooded[0] += len(chunk)
        except OSError:
            pass

    bad = [threading.Thread(target=trickle), threading.Thread(target=flood)]
    for thread in bad:
        thread.start()
    time.sleep(0.5)
    waits, refused = [], []
    while time.time() < stop:
        reply, took = ask(port, request)
        if not reply.startswith(b"HTTP/1.0 200 OK"):
            refused.append(reply.decode("latin-1"))
        waits.append(round(took, 2))
        time.sleep(1)
    for thread in bad:
        thread.join()
    return waits, refused, flooded[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("request")
    parser.add_argument("--trickle-body", action="store_true")
    parser.add_argument("--seconds", type=float, default=24)
    args = parser.parse_args()
    request = args.request.encode("latin-1").decode("unicode_escape").encode("latin-1")
    trickle_after = request.index(b"\r\n\r\n") + 4 if args.trickle_body else 0
    waits, refused, flooded = hold_others(args.port, request, args.seconds, trickle_after)
    print(json.dumps({"waits": waits, "refused": refused, "flooded": flooded}))


if __name__ == "__main__":
    main()
