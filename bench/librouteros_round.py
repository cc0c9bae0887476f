#!/usr/bin/python3
"""One check round done by an independent client: for every router, log in
with Debian's python3-librouteros, read system resource, identity and
routerboard, close. Routers are checked from a thread pool. Prints one line:
"online=N routers=N wall_s=X cpu_s=Y user_s=U sys_s=S" (CPU time of this
process)."""

import argparse
import concurrent.futures
import resource
import sys
import time

import librouteros
from librouteros.exceptions import MultiTrapError, TrapError


def check(host, port, user, password, timeout):
    api = librouteros.connect(host=host, username=user, password=password, port=port,
                              timeout=timeout)
    try:
        res = next(iter(api("/system/resource/print")), {})
        ident = next(iter(api("/system/identity/print")), {})
        try:
            board = next(iter(api("/system/routerboard/print")), {})
        except (TrapError, MultiTrapError):
            board = {}
        return (ident.get("name", ""), res.get("version", ""), board.get("model", ""))
    finally:
        api.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--base-port", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--threads", type=int, default=64)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="korbo")
    p.add_argument("--timeout", type=float, default=30)
    a = p.parse_args()

    start_cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    online = 0
    errors = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.threads) as pool:
        futures = [pool.submit(check, "127.0.0.1", a.base_port + i, a.user, a.password, a.timeout)
                   for i in range(a.count)]
        for f in futures:
            try:
                f.result()
                online += 1
            except Exception as e:  # a failed check counts as offline
                errors[type(e).__name__] = errors.get(type(e).__name__, 0) + 1
    wall = time.monotonic() - start
    end_cpu = resource.getrusage(resource.RUSAGE_SELF)
    user = end_cpu.ru_utime - start_cpu.ru_utime
    system = end_cpu.ru_stime - start_cpu.ru_stime
    print(f"online={online} routers={a.count} wall_s={wall:.3f} cpu_s={user + system:.3f} "
          f"user_s={user:.3f} sys_s={system:.3f}")
    if errors:
        print(f"errors: {errors}", file=sys.stderr)


if __name__ == "__main__":
    main()
