#!/usr/bin/env bash
# Two stations heard one transmission; each serves what it received through
# gr_satellites' KISS server (a real peer, two of them), and
# `kss-decode --connect A --connect B` follows both at once. The stations
# are samples/station-a.kss and samples/station-b.kss (`kss-gen stations`:
# each lost other chunks; both lost the same chunk of the last thumbnail).
#
#   tools/two-stations-tryout.sh
#
# Environment: KSS_BUILD (the build folder, default build), KSS_TRYOUT_DIR
# (scratch folder, default /tmp/kss-two-stations, emptied first).
#
# Checks, and says, that every picture was printed once, and that every
# thumbnail the merge of the two recordings (`kss-decode --merge`) completes
# is, byte for byte, the merge's file. Takes some 20 seconds: each server
# starts a flow graph, and is fed at a radio link's pace (it drops frames
# fed faster). Exit status 0 when all holds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KSS_BUILD:-build}
work=${KSS_TRYOUT_DIR:-/tmp/kss-two-stations}
decode=$build/tools/kss-decode/kss-decode
[ -x "$decode" ] || { echo "missing $decode: build kss-decode in $build first" >&2; exit 2; }
command -v gr_satellites >/dev/null || { echo "gr_satellites is not installed (tools/install-deps.sh)" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work"

exec python3 - "$decode" "$work" samples/station-a.kss samples/station-b.kss <<'EOF'
import json, os, signal, socket, subprocess, sys, time

sys.path.insert(0, 'tools')
from gr_satellites_peer import start_peer, wait, write_satellite

decode, work, stations = sys.argv[1], sys.argv[2], sys.argv[3:]

sat = write_satellite(work, 'KELVORA-TRYOUT', 99997)

def try_open(path):
    try:
        return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return None

peers, feeds, ports = [], [], []
for k in range(len(stations)):
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        ports.append(s.getsockname()[1])
    fifo = os.path.join(work, f'kiss-in-{k}')
    os.mkfifo(fifo, 0o600)
    peers.append(start_peer(sat, fifo, ports[-1], open(os.path.join(work, f'peer-{k}.log'), 'w')))
for k in range(len(stations)):
    # A peer opens its input as it starts (until then a non-blocking open
    # fails); only this side holds the pipe open, so the peer's input ends,
    # and it closes its connection, when this side closes it.
    fd = []
    if not wait(lambda: fd.append(try_open(os.path.join(work, f'kiss-in-{k}'))) or fd[-1] is not None, 60):
        sys.exit(f'gr_satellites {k + 1} did not open its input; see {work}/peer-{k}.log')
    os.set_blocking(fd[-1], True)
    feeds.append(fd[-1])

# Its server comes up as its flow graph starts: kss-decode tries again
# until both took it (a probe connection of our own could bring a server
# down), and is ended by a signal once both are done.
live = os.path.join(work, 'live')
err = open(os.path.join(work, 'client.err'), 'w')
client = subprocess.Popen([decode, '--out', live, '--retry'] +
                          [a for p in ports for a in ('--connect', f'127.0.0.1:{p}')],
                          stdout=subprocess.PIPE, stderr=err, text=True)

def client_lines(word):
    with open(os.path.join(work, 'client.err')) as f:
        return sum(1 for line in f if word in line)

if not wait(lambda: client_lines('connected to') >= 2, 60):
    client.kill()
    sys.exit(f'kss-decode did not connect to both servers; see {work}/client.err')

# Both stations at once, 1 KB each every 50 ms, as two receivers of one pass.
data = [open(s, 'rb').read() for s in stations]
for at in range(0, max(len(d) for d in data), 1024):
    for fd, d in zip(feeds, data):
        if at < len(d):
            os.write(fd, d[at:at + 1024])
    time.sleep(0.05)
for fd in feeds:
    os.close(fd)
for p in peers:
    p.wait(timeout=60)
wait(lambda: client_lines('closed the connection') >= 2, 30)
client.send_signal(signal.SIGINT)
out, _ = client.communicate(timeout=30)
problems = []
if client.returncode != 0:
    problems.append(f'kss-decode ended with {client.returncode}; see {work}/client.err')

# What the merge of the same recordings makes.
merged = os.path.join(work, 'merge')
summary = json.loads(subprocess.run([decode, '--merge', '--json', '--out', merged] + stations,
                                    check=True, capture_output=True, text=True).stdout)
printed = [os.path.basename(line) for line in out.splitlines()]
twice = sorted({n for n in printed if printed.count(n) > 1})
if twice:
    problems.append('printed more than once: ' + ', '.join(twice))
same = 0
for name in summary['thumbnails']:
    if name in summary['incomplete'] or name in summary['start_missing']:
        continue
    a, b = os.path.join(live, name), os.path.join(merged, name)
    if not os.path.exists(a) or open(a, 'rb').read() != open(b, 'rb').read():
        problems.append(f"{name} is not the merge's")
    else:
        same += 1
thumbnails = sum(1 for n in printed if n.startswith('thumb_'))
print(f"{len(printed)} pictures printed ({thumbnails} thumbnails); {same} thumbnails the merge completes, "
      f"each byte for byte the merge's; incomplete in the merge too: {', '.join(summary['incomplete']) or 'none'}")
for p in problems:
    print('PROBLEM:', p)
sys.exit(1 if problems else 0)
EOF
