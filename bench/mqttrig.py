"""What the MQTT benchmarks share: simulated controllers, a broker of their own
on loopback, and the CPU and memory of a process."""

import os
import re
import socket
import subprocess
import sys
import time


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ticks(pid):
    """User and system time of the process, in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status(pid, key):
    """A field of /proc/PID/status, such as VmHWM in kB."""
    with open(f"/proc/{pid}/status", encoding="ascii") as file:
        for line in file:
            if line.startswith(key + ":"):
                return line.split()[1]
    return "0"


def waitfor(ready, what):
    deadline = time.monotonic() + 10
    while not ready():
        if time.monotonic() > deadline:
            sys.exit(f"{what} did not start")
        time.sleep(0.1)


def rooms(build, work, devices, children, prefix=()):
    """Starts DEVICES simulated controllers and writes work/devices.ini for
    them; their URLs. prefix runs before the simulator (taskset)."""
    simulator = subprocess.Popen(
        list(prefix) + [os.path.join(build, "tq7vsim"), "--count", str(devices), "--port", "0",
                        "--uid", "1234"], stdout=subprocess.PIPE, text=True)
    children.append(simulator)
    urls = [re.search(r"http://\S+", simulator.stdout.readline()).group()
            for _ in range(devices)]
    with open(os.path.join(work, "devices.ini"), "w", encoding="ascii") as file:
        for i, url in enumerate(urls):
            file.write(f"[room-{i}]\nurl={url}\nuid=1234\n")
    os.chmod(os.path.join(work, "devices.ini"), 0o600)
    return urls


def broker(work, children, prefix=()):
    """Starts mosquitto on a free loopback port once it answers; its port."""
    port = freeport()
    with open(os.path.join(work, "mosquitto.conf"), "w", encoding="ascii") as file:
        file.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
    children.append(subprocess.Popen(
        list(prefix) + ["/usr/sbin/mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
        stderr=subprocess.DEVNULL))
    waitfor(lambda: subprocess.run(["mosquitto_pub", "-p", str(port), "-t", "hello", "-n"],
                                   stderr=subprocess.DEVNULL).returncode == 0,
            "the broker")
    return port


def stop(children):
    for child in reversed(children):
        if child.poll() is None:
            child.kill()
            child.wait()
