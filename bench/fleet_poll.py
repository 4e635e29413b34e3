#!/usr/bin/python3
"""A large fleet polled by the real program, on loopback.

nginx (nginx-light) answers KIOSKS kiosks on one port, each under a path of its own
(http://127.0.0.1:PORT/kN, one `location` per path and request), and writes every request to
its access log with the time ($msec $uri). The real program (tolmar_facematch, copied into a
program folder of its own, window offscreen) polls them with [kiosks] poll_pause_ms=PAUSE for
SECONDS seconds. Printed:

  gap_p50_ms, gap_p99_ms, gap_max_ms  the time between two status checks of one kiosk, over
                                      every kiosk, counted after the first WARMUP seconds
  unpolled                            kiosks without a status check in that time
  cpu_cores                           the program's processor time per second of that time
  vmhwm_mb                            the program's peak resident memory (VmHWM)
  fds_max, fds_limit                  the most descriptors the program held (sampled each
                                      second) and its soft limit on open files (which it
                                      raises to the hard limit at start)

Runs the real binary: take the machine-wide lock around it, for example

  flock /tmp/tolmar-e2e.lock bench/fleet_poll.py build/plain/src/console/tolmar_facematch

Options: --kiosks N (10000), --pause MS (1000), --seconds S (60), --warmup S (15),
--failing N (0: the first N kiosks answer every status check with 503), --nofile N (the
program's limit on open files, soft and hard; 0: as inherited).
"""
import argparse
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_conf(folder, port, kiosks, failing):
    lines = []
    if os.geteuid() == 0:
        # As root, nginx would hand its worker to "nobody", who cannot write this folder.
        lines.append("user root;")
    lines += [
        "worker_processes 1;",
        "worker_rlimit_nofile 20000;",
        f"error_log {folder}/error.log;",
        f"pid {folder}/nginx.pid;",
        "events { worker_connections 19000; }",
        "http {",
        "  log_format poll '$msec $uri';",
        f"  access_log {folder}/access.log poll buffer=256k flush=1s;",
    ]
    for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
        lines.append(f"  {name}_temp_path {folder}/{name};")
    lines += [
        "  keepalive_requests 1000000;",
        "  keepalive_timeout 65;",
        "  default_type application/json;",
        "  server {",
        f"    listen 127.0.0.1:{port} backlog=4096;",
    ]
    for i in range(kiosks):
        if i < failing:
            lines.append(f"    location = /k{i}/status {{ return 503 'down'; }}")
        else:
            lines.append(f"    location = /k{i}/status {{ return 200 '{{\"status\":\"ok\"}}'; }}")
        lines.append(f"    location = /k{i}/facematch/ {{ return 200 '{{}}'; }}")
    lines += ["  }", "}"]
    return "\n".join(lines) + "\n"


def wait_for(port, path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
                if s.recv(64).startswith(b"HTTP/1.1 200"):
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu_seconds(pid):
    """Processor seconds by thread name, threads of one name added up."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        result[name] = result.get(name, 0) + seconds
    return result


def nginx_cpu_seconds(master):
    """Processor seconds of nginx's master and its workers."""
    with open(f"/proc/{master}/task/{master}/children") as f:
        children = [int(c) for c in f.read().split()]
    return sum(proc_cpu_seconds(p) for p in [master] + children)


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def fd_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return 0


def percentile(values, share):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--kiosks", type=int, default=10000)
    parser.add_argument("--pause", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--warmup", type=int, default=15)
    parser.add_argument("--failing", type=int, default=0)
    parser.add_argument("--nofile", type=int, default=0,
                        help="the program's limit on open files (0: as inherited)")
    parser.add_argument("--keep", action="store_true", help="keep the folder, print its path")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="fleet-poll-")
    nginx = console = None
    try:
        port = free_port()
        with open(f"{folder}/nginx.conf", "w") as f:
            f.write(nginx_conf(folder, port, args.kiosks, args.failing))
        nginx = subprocess.Popen(["nginx", "-p", folder, "-c", f"{folder}/nginx.conf", "-e",
                                  f"{folder}/error.log", "-g", "daemon off;"])
        if not wait_for(port, f"/k{args.kiosks - 1}/facematch/", 20):
            sys.exit("nginx does not answer")

        program_dir = f"{folder}/program"
        os.mkdir(program_dir)
        program = f"{program_dir}/tolmar_facematch"
        shutil.copy(args.program, program)
        with open(f"{program_dir}/kiosks.xml", "w", encoding="utf-8") as f:
            f.write("<kiosks>")
            for i in range(args.kiosks):
                f.write(f"<kiosk><name>Киоск {i + 1}</name>"
                        f"<url>http://127.0.0.1:{port}/k{i}</url></kiosk>")
            f.write("</kiosks>")
        with open(f"{program_dir}/tolmar_facematch.ini", "wb") as f:
            f.write(f"[kiosks]\r\npoll_pause_ms={args.pause}\r\n"
                    "[setup]\r\nplay_sound=0\r\n".encode())
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        start = time.monotonic()
        def limit_files():
            if args.nofile > 0:
                resource.setrlimit(resource.RLIMIT_NOFILE, (args.nofile, args.nofile))


        console = subprocess.Popen([program], cwd=program_dir, env=env, preexec_fn=limit_files,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = console.pid
        fds_max = 0
        cpu_at_warmup = None
        wall_at_warmup = None
        measured_from = None
        while time.monotonic() - start < args.seconds:
            time.sleep(1)
            if console.poll() is not None:
                sys.exit(f"the program ended with {console.returncode}")
            fds_max = max(fds_max, len(os.listdir(f"/proc/{pid}/fd")))
            if cpu_at_warmup is None and time.monotonic() - start >= args.warmup:
                cpu_at_warmup = proc_cpu_seconds(pid)
                threads_at_warmup = thread_cpu_seconds(pid)
                nginx_at_warmup = nginx_cpu_seconds(nginx.pid)
                wall_at_warmup = time.monotonic()
                measured_from = time.time()
        wall = time.monotonic() - wall_at_warmup
        cpu = (proc_cpu_seconds(pid) - cpu_at_warmup) / wall
        threads = {name: (seconds - threads_at_warmup.get(name, 0)) / wall
                   for name, seconds in thread_cpu_seconds(pid).items()}
        nginx_cores = (nginx_cpu_seconds(nginx.pid) - nginx_at_warmup) / wall
        vmhwm = proc_status(pid, "VmHWM") / 1024
        limit = fd_limit(pid)
        measured_to = time.time()
        console.send_signal(signal.SIGTERM)
        try:
            console.wait(10)
        except subprocess.TimeoutExpired:
            console.kill()
            console.wait()
        console = None
        nginx.terminate()  # flushes the access log's buffer
        nginx.wait(10)
        nginx = None

        last = {}
        gaps = []
        polled = set()
        with open(f"{folder}/access.log") as f:
            for line in f:
                stamp, uri = line.split()
                if not uri.endswith("/status"):
                    continue
                t = float(stamp)
                if t < measured_from or t > measured_to:
                    continue
                kiosk = uri[2:-7]
                polled.add(kiosk)
                if kiosk in last:
                    gaps.append((t - last[kiosk]) * 1000)
                last[kiosk] = t
        print(f"kiosks={args.kiosks} pause_ms={args.pause} failing={args.failing} "
              f"measured_s={measured_to - measured_from:.1f}")
        print(f"gap_p50_ms={percentile(gaps, 0.5):.0f} gap_p99_ms={percentile(gaps, 0.99):.0f} "
              f"gap_max_ms={max(gaps, default=0):.0f} polls={len(gaps)} "
              f"unpolled={args.kiosks - len(polled)}")
        print(f"cpu_cores={cpu:.2f} vmhwm_mb={vmhwm:.0f} fds_max={fds_max} fds_limit={limit}")
        print(f"nginx_cpu_cores={nginx_cores:.2f}")
        busiest = sorted(threads.items(), key=lambda item: -item[1])[:4]
        print("cpu_cores by thread: " + " ".join(f"{n}={c:.2f}" for n, c in busiest))
    finally:
        if console is not None and console.poll() is None:
            console.kill()
            console.wait()
        if nginx is not None and nginx.poll() is None:
            nginx.terminate()  # the master stops its worker
            try:
                nginx.wait(10)
            except subprocess.TimeoutExpired:
                nginx.kill()
                nginx.wait()
        if args.keep:
            print(f"folder: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
