#!/usr/bin/env python3
"""Serial lines for the Windows test programs under Wine, made of pseudo-terminals.

    line.py [--links N] [--map COMn=PATH]... [--modem-lines SHIM.so] -- wine program.exe [arguments]

Each link joins two pseudo-terminals through this process: one end is the port under test, the
other is the device's end, which the test program opens as a second COM port and drives itself.
Both ends get COM numbers in the Wine prefix: the value COMn = <pty path> under the registry key
HKLM\\Software\\Wine\\Ports, and the dosdevices link that Wine's mount manager makes from that key
when the prefix starts (made here too, so a running prefix needs no restart).

--map COMn=PATH maps a fixed COM number straight to an existing device, with no link through this
process: the window program's COM1 to the pseudo-terminal that the Linux zornik-sim made.

A control port takes one-line commands from the program and answers "ok\\n" or "no\\n":
    hangup N    closes the far end of link N: the port under test sees its line hang up, the
                pattern a USB adapter shows when it is pulled out.

The program finds its ports in the environment:
    ZORNIK_WIN_LINKS="COM10:COM11,COM12:COM13"   port under test : device end, one pair per link
    ZORNIK_WIN_CONTROL="COM14"

Wine reports modem lines only for ports whose driver answers TIOCMGET, and a pseudo-terminal does
not; without them Wine ends every WaitCommEvent at once. --modem-lines preloads a small shim
(ptymodem.c) into the program so that pseudo-terminals report DTR, RTS, CTS, DSR and DCD and the
event wait works as on a real port. Without it, the program meets a port whose event waits fail at
once, again and again.

The exit status is the program's; 125 when the lines could not be made.
"""

import argparse
import os
import pty
import select
import selectors
import signal
import subprocess
import sys
import tempfile
import threading
import tty

FIRST_COM = 10
LAST_COM = 250
PORTS_KEY = r"HKLM\Software\Wine\Ports"


def prefix_dir():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        sys.exit("line.py: WINEPREFIX is not set")
    return prefix


class Pty:
    """A pseudo-terminal whose slave this process keeps open, so that the master never reads EIO
    while the program has the port closed."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None


class ComClaims:
    """COM numbers taken by this process. Several line.py processes may run at once (ctest -j):
    a number is ours once its claim file exists, created exclusively."""

    def __init__(self, prefix):
        self.dir = os.path.join(prefix, "line-claims")
        os.makedirs(self.dir, exist_ok=True)
        self.dosdevices = os.path.join(prefix, "dosdevices")
        self.taken = []

    def take(self):
        for n in range(FIRST_COM, LAST_COM + 1):
            try:
                fd = os.open(os.path.join(self.dir, "COM%d" % n), os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                continue
            os.write(fd, b"%d\n" % os.getpid())
            os.close(fd)
            self.taken.append(n)
            return n
        raise RuntimeError("no free COM number")

    def take_fixed(self, n):
        try:
            fd = os.open(os.path.join(self.dir, "COM%d" % n), os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            raise RuntimeError("COM%d is taken by another run" % n)
        os.write(fd, b"%d\n" % os.getpid())
        os.close(fd)
        self.taken.append(n)
        return n

    def link(self, n, path):
        name = os.path.join(self.dosdevices, "com%d" % n)
        tmp = name + ".new%d" % os.getpid()
        os.symlink(path, tmp)
        os.replace(tmp, name)

    def release(self):
        for n in self.taken:
            for p in (os.path.join(self.dosdevices, "com%d" % n), os.path.join(self.dir, "COM%d" % n)):
                try:
                    os.unlink(p)
                except FileNotFoundError:
                    pass
        self.taken = []


def run_wine(arguments, what):
    """Runs a Wine program of the prefix; a start that hangs (Wine's services starting up beside
    another program) is tried once more."""
    for attempt in (1, 2):
        try:
            done = subprocess.run(["wine"] + arguments, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            if attempt == 2:
                raise RuntimeError(what + " did not finish")
            continue
        if done.returncode != 0:
            raise RuntimeError(what + " failed: " + done.stderr.strip())
        return


def import_registry(values, what):
    """Sets (a path) or deletes (None) values under HKLM\\Software\\Wine\\Ports with one
    `wine reg import`."""
    lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]"]
    for n, path in values:
        lines.append('"COM%d"=%s' % (n, '"%s"' % path if path is not None else "-"))
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False) as f:
        f.write("\r\n".join(lines) + "\r\n")
        reg = f.name
    try:
        run_wine(["reg", "import", reg], what)
    finally:
        os.unlink(reg)


def write_registry(mapping):
    import_registry(mapping, "wine reg import")


def erase_registry(mapping):
    """Takes the values out again, so that no later start of the prefix maps a COM number to a
    pseudo-terminal that is gone."""
    try:
        import_registry([(n, None) for n, _ in mapping], "wine reg import (deleting)")
    except RuntimeError:
        pass


class Line:
    """Moves bytes between the two masters of every link and serves the control port."""

    def __init__(self, links, control):
        self.links = links  # list of [pty under test, pty device end]
        self.control = control
        self.control_text = b""
        self.sel = selectors.DefaultSelector()
        self.wake_r, self.wake_w = os.pipe()
        self.sel.register(self.wake_r, selectors.EVENT_READ, ("wake", None))
        self.sel.register(control.master, selectors.EVENT_READ, ("control", None))
        for i, (a, b) in enumerate(links):
            self.sel.register(a.master, selectors.EVENT_READ, ("a", i))
            self.sel.register(b.master, selectors.EVENT_READ, ("b", i))
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        os.write(self.wake_w, b"x")
        self.thread.join(timeout=5)

    @staticmethod
    def send(fd, data):
        while data:
            try:
                n = os.write(fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [fd], [], 1.0)  # the other side's input queue is full
            except OSError:
                return  # the far end is gone: the bytes are lost, as on a broken line

    def hangup(self, i):
        if i < 0 or i >= len(self.links):
            return False
        a = self.links[i][0]
        if a.master is None:
            return True
        self.sel.unregister(a.master)
        a.close()
        return True

    def command(self, text):
        words = text.split()
        if len(words) == 2 and words[0] == "hangup" and words[1].isdigit():
            return self.hangup(int(words[1]))
        return False

    def run(self):
        while True:
            for key, _ in self.sel.select():
                kind, i = key.data
                if kind == "wake":
                    return
                try:
                    data = os.read(key.fd, 4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""  # EIO: nobody holds the slave; cannot happen while we keep it
                if not data:
                    continue
                if kind == "a":
                    self.send(self.links[i][1].master, data)
                elif kind == "b":
                    if self.links[i][0].master is not None:
                        self.send(self.links[i][0].master, data)
                else:
                    self.control_text += data
                    while b"\n" in self.control_text:
                        line, self.control_text = self.control_text.split(b"\n", 1)
                        ok = self.command(line.decode("ascii", "replace"))
                        self.send(self.control.master, b"ok\n" if ok else b"no\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--links", type=int, default=1)
    parser.add_argument("--map", action="append", default=[], metavar="COMn=PATH",
                        help="maps COMn (1 to %d) to the device PATH as it is" % (FIRST_COM - 1))
    parser.add_argument("--modem-lines", metavar="SHIM")
    parser.add_argument("--report", metavar="FILE",
                        help="a file the program writes when it has run to its end (GoogleTest's "
                             "XML report); a program that ends without it has failed")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    fixed = []
    for m in args.map:
        name, _, path = m.partition("=")
        if not (name.upper().startswith("COM") and name[3:].isdigit()
                and 1 <= int(name[3:]) < FIRST_COM and path):
            parser.error("--map wants COMn=PATH with n from 1 to %d: %s" % (FIRST_COM - 1, m))
        fixed.append((int(name[3:]), path))

    claims = ComClaims(prefix_dir())
    ptys = []
    try:
        mapping = [(claims.take_fixed(n), path) for n, path in fixed]
        links = []
        for _ in range(args.links):
            pair = [Pty(), Pty()]
            ptys += pair
            links.append(pair)
        control = Pty()
        ptys.append(control)
        names = []
        for a, b in links:
            na, nb = claims.take(), claims.take()
            mapping += [(na, a.path), (nb, b.path)]
            names.append("COM%d:COM%d" % (na, nb))
        nc = claims.take()
        mapping.append((nc, control.path))
        write_registry(mapping)
        for n, path in mapping:
            claims.link(n, path)
    except (OSError, RuntimeError) as e:
        print("line.py: cannot make the lines: %s" % e, file=sys.stderr)
        claims.release()
        return 125

    env = dict(os.environ)
    env["ZORNIK_WIN_LINKS"] = ",".join(names)
    env["ZORNIK_WIN_CONTROL"] = "COM%d" % nc
    if args.modem_lines:
        env["LD_PRELOAD"] = os.path.abspath(args.modem_lines)
    print("line.py: links %s, control COM%d%s%s" % (
          env["ZORNIK_WIN_LINKS"] or "none", nc,
          "".join(", COM%d = %s" % f for f in fixed),
          ", modem lines shimmed" if args.modem_lines else ""), flush=True)

    if args.report:
        try:
            os.unlink(args.report)
        except FileNotFoundError:
            pass
    line = Line(links, control)
    line.start()
    child = subprocess.Popen(command, env=env)
    try:
        status = child.wait()
    except KeyboardInterrupt:
        child.send_signal(signal.SIGTERM)
        status = child.wait()
    line.stop()
    for p in ptys:
        p.close()
    erase_registry(mapping)
    claims.release()
    if status == 0 and args.report and not os.path.exists(args.report):
        print("line.py: the program ended without its report %s: it did not run to its end"
              % args.report, file=sys.stderr)
        return 124
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
