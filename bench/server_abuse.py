#!/usr/bin/env python3
"""Abuse of zornikd's servers from local clients, side by side for one or more builds.

    bench/server_abuse.py ZORNIKD [ZORNIKD...]   (zornik-sim from build/plain unless ZORNIK_SIM)

For each zornikd: a simulator behind COM1, the service with both servers on loopback ports, then
each abuse in turn, with the service's resident memory (RSS) before, at its peak and after, the
chosen unit's worst distance from its 500 ms cadence while it lasts (from the simulator's trace),
and whether the service is still alive and answering:
  crash      20000 requests in one write, then a reset
  flood      4 clients pipelining requests and reading every reply, 10 s
  half-close 50 clients that send one request and close their side: replies that arrived
  long-lines a client sending 514-byte lines and never reading, 20 s
  lock-out   32 idle protocol connections, then upsc-like clients: answered of 10
  http-trickle 16 metrics connections sending a byte a second, then scrapes: answered of 10
Loopback only; each loop bounded in time.
"""
import os, signal, socket, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.environ.get("ZORNIK_SIM", os.path.join(HERE, "..", "build", "plain", "tools", "sim", "zornik-sim"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def ask(port, line, timeout=2.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(line)
            s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data
                data += chunk
    except OSError:
        return b""


def converse(port, line, timeout=2.0):
    """One request and its reply line, the connection closed only after it."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(line)
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data
    except OSError:
        return b""


def requests_to(trace, address, since):
    times = []
    prefix = "RX %02X " % address
    with open(trace) as f:
        for line in f:
            t, _, rest = line.partition(" ")
            if rest.startswith(prefix):
                try:
                    t = float(t)
                except ValueError:
                    continue
                if t >= since:
                    times.append(t)
    return times


class Service:
    def __init__(self, zornikd, home):
        self.home = home
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        self.trace = os.path.join(home, "trace")
        self.sim = subprocess.Popen([SIM, "--link", "COM1", "--trace-file", self.trace],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.sim.stdout.readline()
        self.sim_start = time.monotonic()
        self.nut, self.metrics = free_port(), free_port()
        config = os.path.join(home, "zornikd.ini")
        with open(config, "w") as f:
            f.write(f"[zornikd]\nport=COM1\ndata={home}/data\n[units]\nchosen=1\nups1=ups\n"
                    f"[nut]\nenabled=true\nlisten=127.0.0.1\nport={self.nut}\n"
                    f"[metrics]\nenabled=true\nport={self.metrics}\n")
        os.chmod(config, 0o600)
        self.log = open(os.path.join(home, "log"), "w")
        self.proc = subprocess.Popen([zornikd, "--config", config], stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and b"VAR ups" not in converse(self.nut, b"GET VAR ups ups.status\n"):
            time.sleep(0.2)

    def alive(self):
        return self.proc.poll() is None

    def now(self):
        return time.monotonic() - self.sim_start

    def stop(self):
        for p in (self.proc, self.sim):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.log.close()


def measure(service, abuse, seconds_after=2.0):
    before = rss_kib(service.proc.pid)
    peak = [before]
    start = service.now()
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib(service.proc.pid))
            time.sleep(0.1)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = abuse(service)
    finally:
        time.sleep(seconds_after)
        done.set()
        sampler.join()
    times = requests_to(service.trace, 1, start)
    worst = max((abs(b - a - 0.5) for a, b in zip(times, times[1:])), default=float("nan"))
    alive = service.alive() and b"VAR ups" in converse(service.nut, b"GET VAR ups ups.status\n")
    return before, peak[0], rss_kib(service.proc.pid), worst * 1000, alive, result


def crash(service):
    s = socket.create_connection(("127.0.0.1", service.nut))
    s.sendall(b"LIST VAR ups\n" * 20000)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()
    return ""


def flood(service):
    stop = time.monotonic() + 10
    counts = [0] * 4

    def client(i):
        with socket.create_connection(("127.0.0.1", service.nut)) as s:
            s.setblocking(False)
            batch = b"LIST VAR ups\nGET VAR ups ups.status\n" * 200
            while time.monotonic() < stop:
                try:
                    s.send(batch)
                except BlockingIOError:
                    pass
                try:
                    counts[i] += s.recv(1 << 20).count(b"\n")
                except BlockingIOError:
                    time.sleep(0.001)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return f"{sum(counts)} reply lines"


def half_close(service):
    got = sum(1 for _ in range(50) if ask(service.nut, b"GET VAR ups ups.status\n").startswith(b"VAR ups"))
    return f"{got}/50 answered"


def long_lines(service):
    s = socket.create_connection(("127.0.0.1", service.nut))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    line = b"A" * 513 + b"\n"
    stop = time.monotonic() + 20
    sent = 0
    while time.monotonic() < stop:
        try:
            sent += s.send(line * 64)
        except BlockingIOError:
            time.sleep(0.01)
        except OSError:
            break
    s.close()
    return f"{sent // (1 << 20)} MiB sent"


def lock_out(service):
    idle = [socket.create_connection(("127.0.0.1", service.nut)) for _ in range(32)]
    time.sleep(0.5)
    got = sum(1 for _ in range(10) if converse(service.nut, b"GET VAR ups ups.status\n").startswith(b"VAR ups"))
    for s in idle:
        s.close()
    return f"{got}/10 answered"


def http_trickle(service):
    slow = []
    for _ in range(16):
        s = socket.create_connection(("127.0.0.1", service.metrics))
        s.send(b"G")
        slow.append(s)
    time.sleep(1)
    got = 0
    for _ in range(10):
        for s in slow:
            try:
                s.send(b"E")
            except OSError:
                pass
        if ask(service.metrics, b"GET /metrics HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 200"):
            got += 1
    for s in slow:
        s.close()
    return f"{got}/10 scrapes"


ABUSES = [("crash", crash), ("flood", flood), ("half-close", half_close),
          ("long-lines", long_lines), ("lock-out", lock_out), ("http-trickle", http_trickle)]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    print(f"{'zornikd':<40} {'abuse':<13} {'RSS MiB before/peak/after':>26} {'worst ms':>9} {'alive':>6}  result")
    for zornikd in sys.argv[1:]:
        for name, abuse in ABUSES:
            with tempfile.TemporaryDirectory() as home:
                service = Service(zornikd, home)
                try:
                    before, peak, after, worst, alive, result = measure(service, abuse)
                finally:
                    service.stop()
            print(f"{zornikd[-40:]:<40} {name:<13} {before / 1024:8.1f} {peak / 1024:8.1f} {after / 1024:8.1f} "
                  f"{worst:9.0f} {str(alive):>6}  {result}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
