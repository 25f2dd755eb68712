#!/usr/bin/python3
"""What the development panel keeps: its resident memory and its answer times around three loads.

Usage: devpanel_hold.py --devpanel PATH --zelk PATH [--reference PATH] [--json]

Each load runs against a fresh `devpanel` on 127.0.0.1 (an ephemeral port, a random operator
token, a computer's token given with --token) with a headless `zelk` linked to it by that token,
access for agents on, both under a temporary HOME made for the run and removed after it:

  refused   30 POSTs of 32 MiB to /dev/send with a foreign Host, no token and text/plain;
            every one should be refused, and none of it kept.
  pairing   three 16 MiB pair/start bodies (a JSON object: the usual text fields and an
            array of small numbers); then /dev/pcs, which lists the codes waiting.
  download  a 160 MiB file of random bytes in the agent's HOME, read through /dev/send with
            op read_chunk in 512 KiB pieces, one after another, as the console page downloads;
            the pieces are checked against the file's SHA-256; then /dev/messages.

"refused" and "pairing" run twice: with a Content-Length ahead, and chunked, whose length a
server learns only by reading (so a limit checked against the announced length does not
stop it). A request the server closes without answering is counted as "closed, no answer".

For each load it prints the panel's VmRSS (and VmHWM) from /proc/PID/status before and after,
the size and time of /dev/pcs and /dev/messages before and after, and the load's own time
(the refused POSTs with their statuses, the pair/start calls, the download with its slowest
piece). With --reference, a second panel program (an older build, say) goes through the same
loads in the same run first, and the figures of --devpanel are also given as ratios to it.
With --json, one JSON line per panel program follows the text.

Nothing listens or connects beyond 127.0.0.1; the processes started are ended on the way out.

  python3 bench/devpanel_hold.py --devpanel build/devpanel --zelk build/zelk
"""
import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
REFUSED_POSTS, REFUSED_BODY = 30, 32 * MIB
PAIR_STARTS, PAIR_BODY = 3, 16 * MIB
DOWNLOAD_SIZE, PIECE = 160 * MIB, 512 * 1024
START_LIMIT, LINK_LIMIT, ANSWER_LIMIT = 20.0, 30.0, 120.0
NO_ANSWER = "closed, no answer"  # the status of a request the server dropped unanswered


class Answer:
    def __init__(self, status, body, seconds, note=""):
        self.status, self.body, self.seconds, self.note = status, body, seconds, note


def read_answer(sock, deadline):
    """Status and body of one HTTP/1.1 response read until the server's close or its length."""
    data = b""
    head_end = -1
    while head_end < 0:
        chunk = recv_some(sock, deadline)
        if not chunk:
            raise ConnectionError("closed before the answer's head")
        data += chunk
        head_end = data.find(b"\r\n\r\n")
    head, body = data[:head_end].decode("latin-1"), data[head_end + 4:]
    lines = head.split("\r\n")
    status = int(lines[0].split(" ")[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "content-length" in fields:
        want = int(fields["content-length"])
        parts = [body]
        have = len(body)
        while have < want:
            chunk = recv_some(sock, deadline)
            if not chunk:
                raise ConnectionError("closed inside the answer's body")
            parts.append(chunk)
            have += len(chunk)
        return status, b"".join(parts)[:want]
    if fields.get("transfer-encoding", "").lower() == "chunked":
        return status, dechunk(sock, body, deadline)
    parts = [body]
    while True:
        chunk = recv_some(sock, deadline)
        if not chunk:
            return status, b"".join(parts)
        parts.append(chunk)


def dechunk(sock, data, deadline):
    out = []
    while True:
        while b"\r\n" not in data:
            data += recv_some(sock, deadline) or b""
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        while len(data) < size + 2:
            chunk = recv_some(sock, deadline)
            if not chunk:
                raise ConnectionError("closed inside a chunk")
            data += chunk
        if size == 0:
            return b"".join(out)
        out.append(data[:size])
        data = data[size + 2:]


def recv_some(sock, deadline):
    if time.monotonic() > deadline:
        raise TimeoutError("no answer in time")
    return sock.recv(1 << 20)


def request(port, method, path, body=b"", headers=None, host=None, chunked=False):
    """One request on its own connection to 127.0.0.1:port; the answer and its time.

    With `chunked` the body goes in 1 MiB chunks with no length ahead. A server that answers
    before the body is all sent (and closes) is still heard when its answer arrived whole."""
    fields = {"Host": host or f"127.0.0.1:{port}", "Connection": "close"}
    fields.update(headers or {})
    if chunked:
        fields["Transfer-Encoding"] = "chunked"
    elif body or method == "POST":
        fields["Content-Length"] = str(len(body))
    head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in fields.items())
    t0 = time.perf_counter()
    deadline = time.monotonic() + ANSWER_LIMIT
    note = ""
    answer = []
    with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_LIMIT) as s:
        # The answer is read while the body goes out: one sent before the server stops reading
        # (and resets the connection) is taken before the reset can throw it away.
        reader = threading.Thread(target=lambda: answer.append(read_or_error(s, deadline)))
        reader.start()
        try:
            s.sendall(head.encode("latin-1") + b"\r\n")
            view = memoryview(body)
            for at in range(0, len(body), MIB):
                piece = view[at:at + MIB]
                if chunked:
                    s.sendall(f"{len(piece):x}\r\n".encode())
                s.sendall(piece)
                if chunked:
                    s.sendall(b"\r\n")
            if chunked:
                s.sendall(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            note = "closed while the body was sent"
        reader.join()
    seconds = time.perf_counter() - t0
    if isinstance(answer[0], Exception):
        why = f"{note}: {answer[0]}" if note else str(answer[0])
        return Answer(NO_ANSWER, b"", seconds, why)
    status, text = answer[0]
    return Answer(status, text, seconds, note)


def read_or_error(sock, deadline):
    try:
        return read_answer(sock, deadline)
    except (ConnectionError, OSError) as e:
        return e


def proc_memory(pid):
    """VmRSS and VmHWM of pid in bytes."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                out[name] = int(value.split()[0]) * 1024
    return out


def child_env(home):
    dropped = ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY")
    env = {k: v for k, v in os.environ.items() if k not in dropped and "proxy" not in k.lower()}
    env["HOME"] = home
    return env


class Rig:
    """A devpanel and a headless zelk linked to it by a token, under a temporary HOME."""

    def __init__(self, devpanel, zelk):
        self.home = tempfile.mkdtemp(prefix="devpanel-hold-")
        self.operator = secrets.token_hex(16)
        self.pc_token = secrets.token_hex(16)
        self.panel = self.agent = self.panel_log = self.agent_log = None
        try:
            self._start(os.path.abspath(devpanel), os.path.abspath(zelk))
        except BaseException:
            self.close()
            raise

    def _start(self, devpanel, zelk):
        env = child_env(self.home)
        self.panel_log = open(os.path.join(self.home, "devpanel.log"), "wb")
        self.panel = subprocess.Popen(
            [devpanel, "--operator-token", self.operator, "--token", self.pc_token],
            stdout=subprocess.PIPE, stderr=self.panel_log, stdin=subprocess.DEVNULL,
            env=env, cwd=self.home)
        self.url = self._address()
        self.port = int(self.url.rsplit(":", 1)[1])
        self.agent_log = open(os.path.join(self.home, "zelk.log"), "wb")
        self.agent = subprocess.Popen(
            [zelk, "-headless", "-server", self.url, "-token", self.pc_token, "-access", "on"],
            stdout=self.agent_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=env, cwd=self.home)
        self.pc = self._linked()

    def _address(self):
        deadline = time.monotonic() + START_LIMIT
        line = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.panel.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.panel.stdout.fileno(), 4096)
                if not chunk:
                    break
                line += chunk
                m = re.search(rb"devpanel: (http://127\.0\.0\.1:\d+)\s", line)
                if m:
                    return m.group(1).decode()
            elif self.panel.poll() is not None:
                break
        raise RuntimeError(f"the panel printed no address (log: {self.panel_log.name})")

    def _linked(self):
        # The computer's token is known; what is awaited is its connection, which /dev/pcs shows.
        deadline = time.monotonic() + LINK_LIMIT
        while time.monotonic() < deadline:
            if self.agent.poll() is not None:
                break
            for pc in self.call("GET", "/dev/pcs").json().get("pcs", []):
                if pc.get("token") == self.pc_token and pc.get("connected"):
                    return pc["token"]
            time.sleep(0.05)
        raise RuntimeError(f"the agent did not link (log: {self.agent_log.name})")

    def call(self, method, path, payload=None):
        body = json.dumps(payload).encode() if payload is not None else b""
        a = request(self.port, method, path, body,
                    {"Authorization": f"Bearer {self.operator}",
                     "Content-Type": "application/json"})
        a.json = lambda: json.loads(a.body) if a.body else {}
        return a

    def memory(self):
        return proc_memory(self.panel.pid)

    def close(self):
        for proc, sig in ((self.agent, signal.SIGINT), (self.panel, signal.SIGTERM)):
            if proc is None or proc.poll() is not None:
                continue
            proc.send_signal(sig)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if self.panel is not None:
            self.panel.stdout.close()
        for log in (self.panel_log, self.agent_log):
            if log is not None:
                log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def answer_figures(a):
    return {"status": a.status, "bytes": len(a.body), "seconds": round(a.seconds, 4)}


def posts(rig, count, path, body, headers, host=None, chunked=False):
    """`count` POSTs of `body`; their statuses, total and slowest time, and what went amiss."""
    statuses, seconds, notes = {}, [], set()
    for _ in range(count):
        a = request(rig.port, "POST", path, body, headers, host=host, chunked=chunked)
        statuses[str(a.status)] = statuses.get(str(a.status), 0) + 1
        seconds.append(a.seconds)
        if a.note:
            notes.add(a.note)
    return {"posts": count, "body_bytes": len(body),
            "framing": "chunked" if chunked else "length", "statuses": statuses,
            "seconds": round(sum(seconds), 3), "slowest": round(max(seconds), 4),
            "notes": sorted(notes)}


def refused(rig, chunked):
    return posts(rig, REFUSED_POSTS, "/dev/send", b"x" * REFUSED_BODY,
                 {"Content-Type": "text/plain"}, host=f"rebound.invalid:{rig.port}",
                 chunked=chunked)


def pair_body():
    head = json.dumps({"name": "bench", "os": "linux", "machine": "x86_64", "winuser": "bench",
                       "version": "0.0.0"})[:-1] + ',"pad":['
    count = (PAIR_BODY - len(head) - 2) // 2
    body = (head + "0," * count)[:-1] + "]}"
    return (body + " " * (PAIR_BODY - len(body))).encode()


def pairing(rig, chunked):
    return posts(rig, PAIR_STARTS, "/api/pcs/pair/start", pair_body(),
                 {"Content-Type": "application/json"}, chunked=chunked)


def download(rig):
    path = os.path.join(rig.home, "big.bin")
    want = hashlib.sha256()
    with open(path, "wb") as f:
        for _ in range(DOWNLOAD_SIZE // MIB):
            block = os.urandom(MIB)
            want.update(block)
            f.write(block)
    got = hashlib.sha256()
    offset, pieces, slowest, failure = 0, 0, 0.0, ""
    t0 = time.perf_counter()
    while True:
        a = rig.call("POST", "/dev/send", {"pc": rig.pc, "op": "read_chunk", "timeout": 60,
                                           "args": {"path": path, "offset": offset,
                                                    "size": PIECE}})
        slowest = max(slowest, a.seconds)
        j = a.json() if a.status == 200 else {}
        reply = j.get("reply") or {}
        if not reply.get("ok"):
            failure = f"piece at {offset}: HTTP {a.status} {a.body[:200]!r}"
            break
        piece = base64.b64decode(reply["result"]["data"])
        got.update(piece)
        offset += len(piece)
        pieces += 1
        if reply["result"].get("eof") or not piece:
            break
    total = time.perf_counter() - t0
    os.unlink(path)
    return {"bytes": offset, "pieces": pieces, "seconds": round(total, 3),
            "slowest_piece": round(slowest, 4),
            "intact": offset == DOWNLOAD_SIZE and got.digest() == want.digest(),
            "failure": failure}


LOADS = (("refused", lambda rig: refused(rig, False)),
         ("refused, chunked", lambda rig: refused(rig, True)),
         ("pairing", lambda rig: pairing(rig, False)),
         ("pairing, chunked", lambda rig: pairing(rig, True)),
         ("download", download))


def measure(devpanel, zelk):
    results = {}
    for name, load in LOADS:
        rig = Rig(devpanel, zelk)
        try:
            before = {"memory": rig.memory(),
                      "pcs": answer_figures(rig.call("GET", "/dev/pcs")),
                      "messages": answer_figures(rig.call("GET", "/dev/messages"))}
            figures = load(rig)
            after = {"memory": rig.memory(),
                     "pcs": answer_figures(rig.call("GET", "/dev/pcs")),
                     "messages": answer_figures(rig.call("GET", "/dev/messages"))}
            after["memory_settled"] = rig.memory()
            results[name] = {"before": before, "load": figures, "after": after}
        finally:
            rig.close()
    return results


def mb(n):
    return f"{n / 1e6:.1f} MB"


def show(title, results):
    print(f"== {title}")
    for name, r in results.items():
        b, a, load = r["before"], r["after"], r["load"]
        print(f"  {name}:")
        print(f"    VmRSS {mb(b['memory']['VmRSS'])} -> {mb(a['memory']['VmRSS'])}"
              f" (after the answers below: {mb(a['memory_settled']['VmRSS'])};"
              f" VmHWM {mb(a['memory_settled']['VmHWM'])})")
        for what in ("pcs", "messages"):
            x, y = b[what], a[what]
            print(f"    /dev/{what}: {x['status']} {mb(x['bytes'])} {x['seconds'] * 1e3:.1f} ms"
                  f" -> {y['status']} {mb(y['bytes'])} {y['seconds'] * 1e3:.1f} ms")
        print(f"    load: {json.dumps(load, ensure_ascii=False)}")


def ratios(new, ref):
    def ratio(n, r):
        return float(f"{n / max(r, 1e-9):.3g}")

    out = {}
    for name in new:
        n, r = new[name], ref[name]
        out[name] = {
            "VmRSS_after": ratio(n["after"]["memory"]["VmRSS"], r["after"]["memory"]["VmRSS"]),
            "pcs_seconds_after": ratio(n["after"]["pcs"]["seconds"], r["after"]["pcs"]["seconds"]),
            "messages_seconds_after": ratio(n["after"]["messages"]["seconds"],
                                            r["after"]["messages"]["seconds"]),
            "load_seconds": ratio(n["load"]["seconds"], r["load"]["seconds"]),
        }
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--devpanel", required=True)
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--reference")
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    runs = []
    if args.reference:
        runs.append(("reference " + args.reference, measure(args.reference, args.zelk)))
    runs.append(("devpanel " + args.devpanel, measure(args.devpanel, args.zelk)))
    for title, results in runs:
        show(title, results)
    if args.reference:
        print("== devpanel / reference")
        for name, r in ratios(runs[1][1], runs[0][1]).items():
            print(f"  {name}: {json.dumps(r)}")
    if args.json:
        for title, results in runs:
            print(json.dumps({"panel": title, "results": results}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
