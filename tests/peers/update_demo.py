#!/usr/bin/python3
"""A test update host for trying the window's self-update by hand: makes a test CA with a
certificate for localhost, an Ed25519 signing key, and a manifest (schema 1, signed over its
payload with `openssl pkeyutl -rawin`) that offers version 1.0.42 of the product "support" with
the given file as its Windows asset, then serves them with update_server.py until Ctrl+C.

It prints the `make run` line that builds the program with this host, key and CA as its update
source. By default the offered file is a copy of the built program itself, so that installing it
swaps the program for an identical one and the window comes back after the restart; when the
build changes that file, the manifest is signed again for the new one.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(d):
    with open(os.path.join(d, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30",
            "-subj", "/CN=Zanur update test CA", "-keyout", os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.pem"))
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=localhost",
            "-keyout", os.path.join(d, "server.key"), "-out", os.path.join(d, "server.csr"))
    openssl("x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", os.path.join(d, "ca.pem"),
            "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "30",
            "-extfile", os.path.join(d, "server.ext"), "-out", os.path.join(d, "server.pem"))


def make_key(d):
    key = os.path.join(d, "release.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", key)
    openssl("pkey", "-in", key, "-pubout", "-outform", "DER", "-out", os.path.join(d, "release.pub"))
    with open(os.path.join(d, "release.pub"), "rb") as f:
        der = f.read()
    return der[-32:].hex()  # the raw public key ends the SubjectPublicKeyInfo


def sign(d, payload):
    with open(os.path.join(d, "payload.bin"), "wb") as f:
        f.write(payload)
    openssl("pkeyutl", "-sign", "-rawin", "-inkey", os.path.join(d, "release.pem"),
            "-in", os.path.join(d, "payload.bin"), "-out", os.path.join(d, "payload.sig"))
    with open(os.path.join(d, "payload.sig"), "rb") as f:
        return f.read()


def publish(d, host, key_hex, args):
    """Copies the asset and writes the signed manifest that offers it."""
    shutil.copyfile(args.asset, os.path.join(d, "files", "zanur-support"))
    with open(args.asset, "rb") as f:
        asset = f.read()
    # The Linux build of the release: a Linux program asks for linux.json and takes this entry.
    manifest = {"schema": 1, "published": "2026-12-01", "products": {"support": {
        "version": args.version, "build": 1, "page": "https://%s/release" % host,
        "platforms": {"linux": {"version": args.version, "build": 1,
                                "url": "https://%s/updates/zanur-support" % host,
                                "sha256": hashlib.sha256(asset).hexdigest(), "size": len(asset)}}}}}
    payload = json.dumps(manifest, separators=(",", ":")).encode()
    envelope = {"payload": base64.b64encode(payload).decode(), "signature": base64.b64encode(sign(d, payload)).decode()}
    with open(os.path.join(d, "files", "linux.json.tmp"), "w") as f:
        json.dump(envelope, f)
    os.replace(os.path.join(d, "files", "linux.json.tmp"), os.path.join(d, "files", "linux.json"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", help="where the keys and files go (default: a new temporary folder)")
    ap.add_argument("--asset", default=os.path.join(SOURCE, "build", "src", "app", "zanur-support"),
                    help="the file offered as the new executable")
    ap.add_argument("--version", default="1.0.42")
    ap.add_argument("--port", type=int, default=8443)
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="zanur-update-")
    os.makedirs(os.path.join(d, "files"), exist_ok=True)
    make_pki(d)
    key_hex = make_key(d)
    host = "localhost:%d" % args.port
    publish(d, host, key_hex, args)
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "update_server.py"), "--dir", d,
                               "--cert", os.path.join(d, "server.pem"), "--key", os.path.join(d, "server.key"),
                               "--port", str(args.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.startswith("port "):
        sys.exit("update_server.py did not start")
    print("update host %s offers %s of %s; in another terminal:" % (host, args.version, args.asset), file=sys.stderr)
    print("make run ARGS= UPDATE_HOST=%s UPDATE_KEY=%s UPDATE_CA=%s" % (host, key_hex, os.path.join(d, "ca.pem")),
          flush=True)
    # The build that the line above starts changes the asset: offer the new one.
    try:
        stamp = os.stat(args.asset).st_mtime_ns
        while server.poll() is None:
            time.sleep(1)
            now = os.stat(args.asset).st_mtime_ns if os.path.exists(args.asset) else stamp
            if now != stamp:
                stamp = now
                time.sleep(1)  # let the linker finish writing
                publish(d, host, key_hex, args)
                print("offering the rebuilt %s" % args.asset, file=sys.stderr)
    except KeyboardInterrupt:
        server.stdin.close()
        server.wait()


if __name__ == "__main__":
    main()
