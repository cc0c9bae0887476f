#!/usr/bin/python3
"""Times librouteros' sentence decoder (Debian's python3-librouteros) on the
typical /system/resource/print reply that bench/codec_bench.cpp decodes, read
from memory, and prints nanoseconds per sentence."""

import io
import sys
import timeit

from librouteros.protocol import ApiProtocol

WORDS = [
    "!re",
    "=uptime=6w5d11h55m45s",
    "=version=7.16.2 (stable)",
    "=build-time=2024-11-26 12:09:40",
    "=factory-software=7.6",
    "=free-memory=98779136",
    "=total-memory=234881024",
    "=cpu=ARM",
    "=cpu-count=2",
    "=cpu-frequency=800",
    "=cpu-load=2",
    "=free-hdd-space=98041856",
    "=total-hdd-space=134742016",
    "=write-sect-since-reboot=85",
    "=write-sect-total=222100",
    "=bad-blocks=0",
    "=architecture-name=arm",
    "=board-name=hAP ax lite LTE6",
    "=platform=MikroTik",
    "=.about=installed-version is 7.16.2",
    "=.id=*1",
]


class MemoryTransport:
    """librouteros' transport interface over an in-memory stream."""

    def __init__(self, data):
        self.stream = io.BytesIO(data)

    def read(self, length):
        return self.stream.read(length)

    def write(self, data):
        pass

    def close(self):
        pass


def main():
    wire = ApiProtocol(None, "utf-8").encodeSentence(*WORDS)
    count = 20000
    proto = ApiProtocol(MemoryTransport(wire * count), "utf-8")
    seconds = timeit.timeit(proto.readSentence, number=count)
    ns = seconds / count * 1e9
    print(f"librouteros readSentence: {ns:.0f} ns per sentence ({len(wire)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
