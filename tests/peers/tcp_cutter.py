#!/usr/bin/python3
"""A TCP relay on loopback for tests: forwards every connection to --target, but cuts the first
connection (both ways) once --cut-after bytes have gone from the target to the client. Prints
"port <n>" once listening; ends when standard input closes."""
import argparse
import socket
import sys
import threading


def pump(src, dst, limit, state):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if limit is not None:
                room = limit - state["sent"]
                if room <= 0:
                    break
                data = data[:room]
                state["sent"] += len(data)
            dst.sendall(data)
            if limit is not None and state["sent"] >= limit:
                break
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(listener, target, cut_after):
    first = True
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        upstream = socket.create_connection(("127.0.0.1", target))
        limit = cut_after if first else None
        first = False
        state = {"sent": 0}
        threading.Thread(target=pump, args=(client, upstream, None, state), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, limit, state), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--cut-after", type=int, required=True)
    args = ap.parse_args()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, args.target, args.cut_after), daemon=True).start()
    print("port %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
