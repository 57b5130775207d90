#!/usr/bin/env python3
"""The lab's webcam stand-in answers every URB once, as vhci-hcd requires: either with its data or, when
the host cancelled it first, with the cancel's answer, never both. An answer to an URB the host has
given back makes vhci-hcd drop the whole device. The cases are what a host sends while it stops a
stream: an unlink that overtakes its URB's submit on the wire, an unlink of an URB still waiting for
its bus time, an unlink of one already answered.

    labcam_unlink_test.py LABCAM
"""
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
ECONNRESET = -104
VIDEO_EP = 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """The host's side of one imported device, as vhci-hcd speaks it."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(struct.pack(">HHI", 0x0111, 0x8003, 0) + b"1-1".ljust(32, b"\0"))
        reply = self.recv(8 + 312)
        if struct.unpack(">HHI", reply[:8])[2] != 0:
            raise SystemExit("FAIL: the import was refused")
        self.answers = []  # (kind, seqnum, status)

    def recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise SystemExit("FAIL: the device closed the connection")
            data += chunk
        return data

    def submit_iso(self, seqnum, packets=32):
        head = struct.pack(">IIIII", CMD_SUBMIT, seqnum, 0x10002, 1, VIDEO_EP)
        head += struct.pack(">iiiii", 0, packets * 3072, 0, packets, 1) + b"\0" * 8
        descriptors = b"".join(struct.pack(">IIII", i * 3072, 3072, 0, 0) for i in range(packets))
        self.sock.sendall(head + descriptors)

    def unlink(self, seqnum, victim):
        self.sock.sendall(struct.pack(">IIIIII", CMD_UNLINK, seqnum, 0x10002, 0, 0, victim) + b"\0" * 24)

    def read_answers(self, seconds):
        """Reads what comes within `seconds` of quiet."""
        while True:
            ready, _, _ = select.select([self.sock], [], [], seconds)
            if not ready:
                return
            head = self.recv(48)
            kind, seqnum = struct.unpack(">II", head[:8])
            status, actual, _start, packets = struct.unpack(">iiii", head[20:36])
            if kind == RET_SUBMIT:
                self.recv(actual + 16 * packets)
            self.answers.append((kind, seqnum, status))

    def answers_to(self, urb, its_unlink):
        data = [a for a in self.answers if a[0] == RET_SUBMIT and a[1] == urb]
        cancel = [a for a in self.answers if a[0] == RET_UNLINK and a[1] == its_unlink]
        return data, cancel


def main():
    labcam = sys.argv[1]
    port = free_port()
    with tempfile.TemporaryDirectory() as tmp:
        log = open(os.path.join(tmp, "labcam.log"), "w+")
        proc = subprocess.Popen([labcam, "--port", str(port), "--busid", "1-1", "--stats", os.path.join(tmp, "stats")],
                                stderr=log, stdout=log)
        try:
            end = time.time() + 60
            while "ready" not in open(log.name).read():
                if proc.poll() is not None or time.time() > end:
                    raise SystemExit("FAIL: labcam did not start: " + open(log.name).read())
                time.sleep(0.1)
            host = Host(port)
            failures = []

            # 1. The unlink of URB 10 overtakes its submit: URB 10 must go unanswered and the unlink be
            # answered as a cancel.
            host.unlink(11, 10)
            host.submit_iso(10)
            host.read_answers(0.5)
            data, cancel = host.answers_to(10, 11)
            if data:
                failures.append("an URB whose unlink came first was answered anyway")
            if [a[2] for a in cancel] != [ECONNRESET]:
                failures.append(f"the unlink that came before its URB was answered {cancel}, not once with -ECONNRESET")

            # 2. Forty URBs of 32 micro-frames wait for 160 ms of bus time; the last is cancelled while
            # it waits: no data for it, a cancel's answer.
            for seqnum in range(20, 60):
                host.submit_iso(seqnum)
            host.unlink(60, 59)
            host.read_answers(0.5)
            data, cancel = host.answers_to(59, 60)
            if data or [a[2] for a in cancel] != [ECONNRESET]:
                failures.append(f"an URB cancelled while it waited: data {data}, unlink answered {cancel}")

            # 3. An URB already answered: its unlink is answered with status 0, after the data.
            host.unlink(61, 20)
            host.read_answers(0.5)
            data, cancel = host.answers_to(20, 61)
            if len(data) != 1 or [a[2] for a in cancel] != [0]:
                failures.append(f"an URB answered before its unlink: data {data}, unlink answered {cancel}")
            elif host.answers.index(data[0]) > host.answers.index(cancel[0]):
                failures.append("the unlink of an answered URB was answered before the URB")

            # Every URB answered exactly once, one way or the other.
            for urb in [10] + list(range(20, 60)):
                n = sum(1 for a in host.answers if a[0] == RET_SUBMIT and a[1] == urb)
                cancelled = urb in (10, 59)
                if n != (0 if cancelled else 1):
                    failures.append(f"URB {urb} answered {n} times")
            if failures:
                print("FAIL:\n  " + "\n  ".join(failures))
                print("labcam said:\n" + open(log.name).read()[-2000:])
                return 1
            print(f"labcam: {len(host.answers)} answers, every URB answered once, cancels before their URB held")
            return 0
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    sys.exit(main())
