"""Talks to korbo-routersim with librouteros, an independent RouterOS API
client, so that the simulator is checked against someone else's reading of
the protocol: both login methods, over plain TCP and over TLS.

Usage: librouteros_check.py PATH-TO-korbo-routersim
Exit status 0 when every check passed.
"""

import re
import selectors
import signal
import ssl
import subprocess
import sys
import time

import librouteros
from librouteros.exceptions import TrapError
from librouteros.login import plain, token

PASSWORD = "peer-check-secret"
START_TIMEOUT = 60  # seconds; generous on a loaded machine

VERSION = re.compile(r"^\d+\.\d+(\.\d+)? \((stable|long-term|testing|development)\)$")
UPTIME = re.compile(r"^(\d+w)?(\d+d)?(\d+h)?(\d+m)?(\d+s)?$")

children = []


def stop_children():
    for proc in children:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    children.clear()


def start_sim(binary, *args):
    """Starts the simulator on free ports; returns [(name, port, kind)]."""
    proc = subprocess.Popen(
        [binary, "--base-port", "0", "--password", PASSWORD, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    children.append(proc)
    count = int(args[args.index("--count") + 1])
    routers = []
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + START_TIMEOUT
    while len(routers) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(timeout=left):
            raise RuntimeError(f"simulator {args} did not start in time")
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"simulator {args} ended early (status {proc.wait()})")
        name, address, kind = line.rstrip("\n").split(" ", 2)
        routers.append((name, int(address.rsplit(":", 1)[1]), kind))
    sel.close()
    return routers


def tls_context(anonymous):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if anonymous:
        # Routers without a certificate speak anonymous DH, TLS 1.2 at most.
        ctx.set_ciphers("ADH:@SECLEVEL=0")
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def check(name, port, login_method, ctx=None, expect_cipher=None):
    kwargs = {"port": port, "login_method": login_method, "timeout": 20}
    if ctx is not None:
        kwargs["ssl_wrapper"] = lambda sock: ctx.wrap_socket(sock)
    api = librouteros.connect("127.0.0.1", "admin", PASSWORD, **kwargs)
    try:
        if expect_cipher is not None:
            cipher = api.protocol.transport.sock.cipher()[0]
            assert cipher.startswith(expect_cipher), cipher
        resource = tuple(api("/system/resource/print"))
        assert len(resource) == 1, resource
        res = resource[0]
        assert VERSION.match(str(res["version"])), res
        assert UPTIME.match(str(res["uptime"])) and res["uptime"] != "", res
        assert res["board-name"], res
        assert res["architecture-name"], res
        assert int(res["cpu-count"]) >= 1, res
        assert int(res["total-memory"]) >= int(res["free-memory"]) > 0, res
        identity = tuple(api("/system/identity/print"))
        assert identity == ({"name": name},), identity
    finally:
        api.close()


def check_refused(port, login_method):
    try:
        librouteros.connect("127.0.0.1", "admin", "wrong", port=port,
                            login_method=login_method, timeout=20)
    except TrapError as err:
        return str(err)
    raise AssertionError("a wrong password was accepted")


def main():
    binary = sys.argv[1]
    # Plain TCP: the current login, and the pre-6.43 token login.
    (name, port, _), = start_sim(binary, "--mix", "plain", "--count", "1")
    check(name, port, plain)
    msg = check_refused(port, plain)
    assert "invalid user name or password (6)" in msg, msg
    print("ok: plain login over TCP")

    (name, port, _), = start_sim(binary, "--mix", "challenge", "--count", "1")
    check(name, port, token)
    msg = check_refused(port, token)
    assert "cannot log in" in msg, msg
    print("ok: token login over TCP")

    # TLS with a certificate, both login methods.
    (name, port, _), = start_sim(binary, "--mix", "tls", "--count", "1")
    check(name, port, plain, tls_context(False))
    print("ok: plain login over TLS")
    (name, port, _), = start_sim(binary, "--mix", "tls", "--login", "challenge", "--count", "1")
    check(name, port, token, tls_context(False))
    print("ok: token login over TLS")

    # Anonymous-DH TLS, like api-ssl without a certificate.
    (name, port, _), = start_sim(binary, "--mix", "anon", "--count", "1")
    check(name, port, plain, tls_context(True), expect_cipher="ADH-")
    print("ok: plain login over anonymous TLS")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        main()
    finally:
        stop_children()
