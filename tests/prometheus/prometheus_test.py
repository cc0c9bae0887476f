#!/usr/bin/env python3
"""Headless Korbo scraped by a real Prometheus server.

Two `korbo --headless` instances each watch half of the simulated routers
(the simulator's demo, some of them failing, and one more router served by a
simulator of its own so that the test can stop it). The first serves plain
HTTP from settings.json's "metrics_listen", the second TLS and basic
authentication from --metrics-listen and --web.config.file. Their output
must pass `promtool check metrics`; a Prometheus server scraping both every
second must count the routers up and down as the simulator serves them, see
the stopped router go down, and answer every expression of the shipped
Grafana dashboard; the shipped rules must pass `promtool check rules` and
their unit tests.

Usage: prometheus_test.py KORBO KORBO_ROUTERSIM EXAMPLES_DIR
Exits 77 (skipped) when prometheus or promtool is not installed.
"""

import base64
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
# Generous: the sanitizer builds start and check several times slower.
DEADLINE = 120.0
POLL = 0.2
# What every router is logged in with; it must appear in no scrape.
ROUTER_PASSWORD = "Pw-9f3c1d7e"
SCRAPE_USER = "prometheus"
SCRAPE_PASSWORD = "scrape-5b1e0a"
# The demo's routers that no check reaches: a closed port, and an entry
# whose password the simulator writes wrong on purpose.
DEMO_OFFLINE = {"unreachable", "wrong-password-rb5009"}
STOPPED = "stopped-later"
CONTRACT_METRICS = {
    "korbo_router_up", "korbo_router_check_duration_seconds",
    "korbo_router_last_success_timestamp_seconds", "korbo_router_info",
    "korbo_router_uptime_seconds", "korbo_router_cpu_load_ratio",
    "korbo_router_memory_free_bytes", "korbo_router_memory_total_bytes",
    "korbo_router_temperature_celsius", "korbo_router_voltage_volts",
    "korbo_router_fan_speed_rpm", "korbo_router_psu_ok",
    "korbo_router_os_update_available", "korbo_router_firmware_update_available",
    "korbo_round_duration_seconds", "korbo_routers",
    "korbo_config_last_reload_successful", "korbo_build_info",
}


class Failure(Exception):
    pass


class NotYet:
    """A probe's answer for "not yet", saying what it saw instead."""

    def __init__(self, saw):
        self.saw = saw

    def __bool__(self):
        return False

    def __repr__(self):
        return str(self.saw)


def wait_for(what, probe, deadline=DEADLINE):
    """Polls probe() until it returns something true, and returns that. A
    Failure raised by the probe ends the wait at once."""
    end = time.monotonic() + deadline
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
            last = value
        except (OSError, ValueError, KeyError, IndexError) as e:  # URLError is an OSError
            last = e
        if time.monotonic() > end:
            raise Failure(f"no {what} within {deadline:.0f} s (last: {last!r})")
        time.sleep(POLL)


class Processes:
    """Children in process groups of their own, every one stopped on the way
    out, whatever the way."""

    def __init__(self, work):
        self.work = work
        self.procs = []

    def start(self, name, argv, env=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        out = open(os.path.join(self.work, name + ".out"), "wb")
        p = subprocess.Popen(argv, stdout=out, stderr=log, stdin=subprocess.DEVNULL,
                             env=env, start_new_session=True)
        log.close()
        out.close()
        p.korbo_name = name
        self.procs.append(p)
        return p

    def text(self, p, what="log"):
        with open(os.path.join(self.work, f"{p.korbo_name}.{what}"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, p, timeout=30):
        """SIGTERM to the group, SIGKILL when it does not end in time;
        returns the exit status."""
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        return p.returncode

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)

    def dump(self):
        for p in self.procs:
            for what in ("log", "out"):
                text = self.text(p, what)
                if text.strip():
                    print(f"--- {p.korbo_name}.{what} (exit {p.poll()}) ---\n{text[-6000:]}")

    def alive(self, p):
        if p.poll() is not None:
            raise Failure(f"{p.korbo_name} ended with status {p.returncode}:\n{self.text(p)}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bcrypt(password):
    """A bcrypt hash from the system's crypt (libxcrypt). Cost 6 keeps the
    scrapes every second cheap; the format is what counts here."""
    lib = ctypes.CDLL("libcrypt.so.1")
    lib.crypt_gensalt.restype = ctypes.c_char_p
    lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    salt = lib.crypt_gensalt(b"$2b$", 6, None, 0)
    hashed = lib.crypt(password.encode(), salt) if salt else None
    if not hashed or not hashed.startswith(b"$2b$"):
        raise Failure("libcrypt made no bcrypt hash")
    return hashed.decode()


def run(argv, cwd=None, stdin=None):
    r = subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True, timeout=120)
    return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f, indent=2)


class Scraper:
    def __init__(self, url, cafile=None, user=None, password=None):
        self.url = url
        self.context = ssl.create_default_context(cafile=cafile) if cafile else None
        self.auth = None
        if user:
            self.auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    def get(self, auth=True):
        req = urllib.request.Request(self.url)
        if auth and self.auth:
            req.add_header("Authorization", self.auth)
        with urllib.request.urlopen(req, timeout=10, context=self.context) as r:
            return r.read().decode()


def router_up_names(body):
    """Router name -> value of korbo_router_up in one scrape."""
    out = {}
    for m in re.finditer(r'^korbo_router_up\{([^}]*)\} (\S+)$', body, re.M):
        name = re.search(r'router="((?:[^"\\]|\\.)*)"', m.group(1))
        if name:
            out[name.group(1)] = float(m.group(2))
    return out


class Prometheus:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def get(self, path, **params):
        url = self.base + path + ("?" + urllib.parse.urlencode(params) if params else "")
        with urllib.request.urlopen(url, timeout=10) as r:
            reply = json.load(r)
        if reply.get("status") != "success":
            raise Failure(f"{path} {params}: {reply}")
        return reply["data"]

    def query(self, expr):
        data = self.get("/api/v1/query", query=expr)
        return data["result"]

    def count(self, expr):
        """The value of a count() query; an empty answer counts 0."""
        result = self.query(expr)
        return int(float(result[0]["value"][1])) if result else 0


def dashboard_exprs(dashboard):
    exprs = []

    def walk(panels):
        for p in panels:
            for t in p.get("targets", []):
                if t.get("expr"):
                    exprs.append((p.get("title", ""), t["expr"]))
            walk(p.get("panels", []))

    walk(dashboard.get("panels", []))
    return exprs


def as_grafana_would(expr):
    """The expression with the dashboard's variables as Grafana fills them
    for "All" and a short time range."""
    for name, value in (("__rate_interval", "1m"), ("__interval", "15s"), ("__range", "5m"),
                        ("job", ".*"), ("instance", ".*"), ("router", ".*")):
        expr = expr.replace("${" + name + "}", value).replace("$" + name, value)
    if "$" in expr:
        raise Failure(f"a dashboard variable is left in {expr}")
    return expr


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    korbo, routersim, examples = (os.path.abspath(a) for a in sys.argv[1:])
    prometheus_bin, promtool = shutil.which("prometheus"), shutil.which("promtool")
    if not prometheus_bin or not promtool:
        print("SKIP: prometheus or promtool is not installed (scripts/install-deps installs them)")
        return SKIP

    work = tempfile.mkdtemp(prefix="korbo-prometheus.")
    procs = Processes(work)
    ok = False
    try:
        check(korbo, routersim, examples, prometheus_bin, promtool, work, procs)
        ok = True
    except Failure as e:
        print(f"FAIL: {e}")
    finally:
        procs.stop_all()
        if not ok:
            procs.dump()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


def start_simulator(procs, routersim, work, name, args):
    routers_file = os.path.join(work, name + ".json")
    p = procs.start(name, [routersim, "--base-port", "0", "--password", ROUTER_PASSWORD,
                           "--write-routers", routers_file] + args)
    # One line per router once every port is bound; the file is whole by then.
    def listed():
        procs.alive(p)
        return "serving" in procs.text(p, "log") and procs.text(p, "out")

    lines = wait_for(f"routers from {name}", listed)
    with open(routers_file) as f:
        entries = json.load(f)
    identities = [line.split()[0] for line in lines.splitlines()]
    if len(identities) != len(entries):
        raise Failure(f"{name} lists {len(identities)} routers but wrote {len(entries)}")
    for entry, identity in zip(entries, identities):
        entry["name"] = identity
    return p, entries


def start_korbo(procs, korbo, work, name, routers, settings, args):
    config = os.path.join(work, name, "config")
    state = os.path.join(work, name, "state")
    os.makedirs(config)
    os.makedirs(state)
    write_json(os.path.join(config, "routers.json"), routers)
    write_json(os.path.join(config, "settings.json"), settings)
    env = dict(os.environ, KORBO_CONFIG_DIR=config, KORBO_STATE_DIR=state)
    # Headless means no display and no session bus at all.
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"):
        env.pop(var, None)
    p = procs.start(name, [korbo, "--headless"] + args, env=env)
    def listening():
        procs.alive(p)
        return re.search(r"^korbo: metrics at (https?)://(\S+):(\d+)/metrics$", procs.text(p), re.M)

    line = wait_for(f"the metrics line of {name}", listening)
    return p, line.group(1), int(line.group(3))


def check(korbo, routersim, examples, prometheus_bin, promtool, work, procs):
    # The shipped rules, first: they need no server.
    rules = os.path.join(examples, "korbo-rules.yml")
    for argv in ([promtool, "check", "rules", rules],
                 [promtool, "test", "rules", os.path.join(examples, "korbo-rules.test.yml")],
                 [promtool, "check", "config", "--syntax-only",
                  os.path.join(examples, "prometheus.yml")]):
        rc, out = run(argv, cwd=examples)
        if rc != 0:
            raise Failure(f"{' '.join(argv[1:3])} {os.path.basename(argv[-1])}: {out}")
    with open(os.path.join(examples, "grafana-dashboard.json")) as f:
        dashboard = json.load(f)
    exprs = dashboard_exprs(dashboard)
    if not exprs:
        raise Failure("the dashboard has no expressions")
    for title, expr in exprs:
        unknown = set(re.findall(r"\bkorbo_\w+", expr)) - CONTRACT_METRICS
        if unknown:
            raise Failure(f"dashboard panel {title!r} uses metrics Korbo has not: {unknown}")

    demo, demo_routers = start_simulator(procs, routersim, work, "routersim-demo", ["--mix", "demo"])
    single, single_routers = start_simulator(procs, routersim, work, "routersim-single",
                                             ["--mix", "plain", "--count", "1"])
    single_routers[0]["name"] = STOPPED
    routers = demo_routers + single_routers
    offline = {r["name"] for r in routers if r["name"] in DEMO_OFFLINE}
    if offline != DEMO_OFFLINE:
        raise Failure(f"the demo no longer has {DEMO_OFFLINE - offline}")
    halves = (routers[0::2], routers[1::2])

    # Checks every 5 s; a time-out far above the demo's slow router's 4.2 s,
    # so that a loaded machine does not make it flap.
    settings = {"refresh_interval_seconds": 5, "connect_timeout_seconds": 30,
                "notify_on_status_change": False}

    # The second instance: TLS with a certificate made now, and a login.
    cert, key = os.path.join(work, "korbo.crt"), os.path.join(work, "korbo.key")
    rc, out = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                   "-keyout", key, "-out", cert, "-subj", "/CN=korbo-test",
                   "-addext", "subjectAltName=IP:127.0.0.1"])
    if rc != 0:
        raise Failure(f"openssl: {out}")
    web_config = os.path.join(work, "web-config.yml")
    with open(web_config, "w") as f:
        f.write(f"tls_server_config:\n  cert_file: {cert}\n  key_file: {key}\n"
                f"basic_auth_users:\n  {SCRAPE_USER}: '{bcrypt(SCRAPE_PASSWORD)}'\n")

    a, scheme_a, port_a = start_korbo(procs, korbo, work, "korbo-a", halves[0],
                                      dict(settings, metrics_listen="127.0.0.1:0"), [])
    b, scheme_b, port_b = start_korbo(procs, korbo, work, "korbo-b", halves[1], settings,
                                      ["--metrics-listen", "127.0.0.1:0",
                                       "--web.config.file", web_config])
    if (scheme_a, scheme_b) != ("http", "https"):
        raise Failure(f"the instances serve {scheme_a} and {scheme_b}, not http and https")
    scrapers = {
        "korbo-a": Scraper(f"http://127.0.0.1:{port_a}/metrics"),
        "korbo-b": Scraper(f"https://127.0.0.1:{port_b}/metrics", cafile=cert,
                           user=SCRAPE_USER, password=SCRAPE_PASSWORD),
    }

    try:
        scrapers["korbo-b"].get(auth=False)
        raise Failure("korbo-b answered /metrics without a login")
    except urllib.error.HTTPError as e:
        if e.code != 401:
            raise Failure(f"korbo-b answered a scrape without a login with {e.code}, not 401")

    # Each instance's own output, once every router of its half was checked.
    for (name, scraper), half in zip(scrapers.items(), halves):
        want = {r["name"] for r in half}
        def all_checked():
            body = scraper.get()
            seen = set(router_up_names(body))
            return body if seen == want else NotYet(f"routers {sorted(seen)}")

        body = wait_for(f"every router of {name} checked", all_checked)
        rc, out = run([promtool, "check", "metrics"], stdin=body.encode())
        if rc != 0 or out.strip():
            raise Failure(f"promtool check metrics on {name}: {out}\n{body}")
        if ROUTER_PASSWORD in body:
            raise Failure(f"{name}'s metrics show a router password")
        up = router_up_names(body)
        wrong = {n for n in want if (up[n] == 0) != (n in offline)}
        if wrong:
            raise Failure(f"{name} has the wrong korbo_router_up for {sorted(wrong)}:\n{body}")

    # The server, its data and its port all of this run's own.
    prom_dir = os.path.join(work, "prometheus")
    os.makedirs(prom_dir)
    password_file = os.path.join(prom_dir, "korbo.password")
    with open(password_file, "w") as f:
        f.write(SCRAPE_PASSWORD)
    prom_config = os.path.join(prom_dir, "prometheus.yml")
    with open(prom_config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - {rules}
scrape_configs:
  - job_name: korbo
    static_configs:
      - targets: ["127.0.0.1:{port_a}"]
  - job_name: korbo-tls
    scheme: https
    basic_auth:
      username: {SCRAPE_USER}
      password_file: {password_file}
    tls_config:
      ca_file: {cert}
    static_configs:
      - targets: ["127.0.0.1:{port_b}"]
""")
    server, prom = start_prometheus(procs, prometheus_bin, prom_dir, prom_config)

    online_count = len(routers) - len(offline)
    want = {"korbo_router_up == 1": online_count, "korbo_router_up == 0": len(offline)}

    def counts_match():
        procs.alive(a)
        procs.alive(b)
        got = {expr: prom.count(f"count({expr})") for expr in want}
        return got == want or NotYet(got)

    wait_for(f"the routers' counts in Prometheus: {want}", counts_match)
    targets = prom.query('up{job=~"korbo.*"}')
    if sorted((t["metric"]["job"], t["value"][1]) for t in targets) != [("korbo", "1"),
                                                                        ("korbo-tls", "1")]:
        raise Failure(f"Prometheus's targets: {targets}")

    # One router stops answering: Prometheus sees it go down at the next
    # round, and the shipped rule start its two minutes.
    procs.stop(single)
    wait_for(f"korbo_router_up of {STOPPED} at 0",
             lambda: prom.count(f'count(korbo_router_up{{router="{STOPPED}"}} == 0)') == 1)
    wait_for("one router fewer up in Prometheus",
             lambda: prom.count("count(korbo_router_up == 1)") == online_count - 1)
    wait_for(f"the pending down alert of {STOPPED}", lambda: prom.count(
        f'count(ALERTS{{alertname="KorboRouterDown",router="{STOPPED}",alertstate="pending"}})') == 1)
    for group in prom.get("/api/v1/rules")["groups"]:
        for rule in group["rules"]:
            if rule.get("health") != "ok":
                raise Failure(f"rule {rule.get('name')}: {rule.get('health')} {rule.get('lastError')}")

    # Every dashboard expression answers, over both instances.
    for title, expr in exprs:
        query = as_grafana_would(expr)
        wait_for(f"data for the dashboard's {title!r}: {query}", lambda: prom.query(query))

    print(f"prometheus: {online_count} routers up and {len(offline)} down over two instances, "
          f"{STOPPED} seen going down, {len(exprs)} dashboard expressions answered")

    # Both instances end cleanly on SIGTERM.
    for p in (a, b):
        status = procs.stop(p)
        if status != 0:
            raise Failure(f"{p.korbo_name} ended with status {status} on SIGTERM")
    procs.stop(server)
    procs.stop(demo)


def start_prometheus(procs, prometheus_bin, prom_dir, prom_config):
    # Prometheus cannot say which port it took, so a free one is picked; if
    # another program takes it first, the next try picks another.
    for attempt in range(3):
        port = free_port()
        p = procs.start(f"prometheus-{attempt}", [
            prometheus_bin, f"--config.file={prom_config}",
            f"--storage.tsdb.path={os.path.join(prom_dir, 'data')}",
            f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"])
        prom = Prometheus(port)

        def ready():
            if p.poll() is not None:
                return "ended"
            with urllib.request.urlopen(prom.base + "/-/ready", timeout=5) as r:
                return r.status == 200 and "ready"

        if wait_for("Prometheus ready", ready) == "ready":
            return p, prom
        if "address already in use" not in procs.text(p):
            raise Failure(f"prometheus ended:\n{procs.text(p)}")
    raise Failure("prometheus found no free port in three tries")


if __name__ == "__main__":
    sys.exit(main())
