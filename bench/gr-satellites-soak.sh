#!/usr/bin/env bash
# A long live session against a real peer: gr_satellites serving KISS over
# TCP, fed at a 9,600-baud station's pace (1,200 bytes a second), restarted
# RESTARTS times (every other restart a clean end of its input, the others
# SIGKILL), with `kss-decode --connect --retry` following it all the time.
#
#   bench/gr-satellites-soak.sh [SECONDS] [RESTARTS]     default 3600 10
#
# Environment: KSS_BUILD (the build folder, default build), KSS_GRSOAK_DIR
# (scratch folder, default /tmp/kss-grsoak, emptied first), KSS_GRSOAK_RATE
# (bytes a second, default 1200).
#
# Prints, as it goes, the client's resident memory and open descriptors once
# a minute; at the end the frames fed and the frames the recordings hold
# (time frames the peer adds left out), connection by connection, and
# whether the live output is what decoding the recordings in the order made
# gives. A benchmark, not a test.
#
# What counts as lost: gr_satellites reads its input in blocks (a blocking
# read of its buffer's size), so it sends nothing of a block until the block
# is full or its input ends. A peer that ends its input has sent all that was
# fed: its connection's recording must hold every frame fed, in order. A
# killed peer dies with the last part block unsent: its recording must hold
# the frames fed in order up to that point, nothing missing before it, and
# the unsent rest is said (it is the peer's, never sent).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3600}
restarts=${2:-10}
build=${KSS_BUILD:-build}
work=${KSS_GRSOAK_DIR:-/tmp/kss-grsoak}
rate=${KSS_GRSOAK_RATE:-1200}

decode=$build/tools/kss-decode/kss-decode
gen=$build/tools/kss-gen/kss-gen
for tool in "$decode" "$gen"; do
  [ -x "$tool" ] || { echo "missing $tool: build kss-decode and kss-gen in $build first" >&2; exit 2; }
done
command -v gr_satellites >/dev/null || { echo "gr_satellites is not installed (tools/install-deps.sh)" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/live"
# Enough traffic for the whole run at the pace, and some over.
mb=$(( secs * rate * 11 / 10 / 1048576 + 1 ))
"$gen" bench "$work/traffic.kss" "$mb" >/dev/null

exec python3 - "$secs" "$restarts" "$work" "$decode" "$rate" <<'EOF'
import os, signal, socket, subprocess, sys, time, filecmp
sys.path.insert(0, 'tools')
from gr_satellites_peer import start_peer, wait, write_satellite

secs, restarts, work, decode, rate = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD

def frames_of(data):
    """KISS frames of a stream, unescaped, empty ones left out."""
    out = []
    for raw in data.split(bytes([FEND])):
        if not raw:
            continue
        body, i = bytearray(), 0
        while i < len(raw):
            b = raw[i]
            if b == FESC and i + 1 < len(raw):
                body.append(FEND if raw[i + 1] == TFEND else FESC if raw[i + 1] == TFESC else raw[i + 1])
                i += 2
            else:
                body.append(b)
                i += 1
        out.append(bytes(body))
    return out

def log(*a):
    print(time.strftime('%H:%M:%S'), *a, flush=True)

sat = write_satellite(work, 'KELVORA-SOAK', 99998)
with socket.socket() as s:
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]

raw = open(os.path.join(work, 'traffic.kss'), 'rb').read()
# Whole frames, as the station sends them; each is fed as FEND body FEND.
pieces = [bytes([FEND]) + p + bytes([FEND]) for p in raw.split(bytes([FEND])) if p]
live = os.path.join(work, 'live')
client = subprocess.Popen([decode, '--connect', f'127.0.0.1:{port}', '--out', live, '--retry'],
                          stdout=open(os.path.join(work, 'client.out'), 'w'),
                          stderr=open(os.path.join(work, 'client.err'), 'w'))
bounds = []  # frames fed before each peer
peerlog = open(os.path.join(work, 'peer.log'), 'w')

def client_lines(word):
    with open(os.path.join(work, 'client.err')) as f:
        return sum(1 for line in f if word in line)


samples = []
def sample():
    with open(f'/proc/{client.pid}/status') as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith('VmRSS:'))
    fds = len(os.listdir(f'/proc/{client.pid}/fd'))
    samples.append((time.time() - t0, rss, fds))
    log(f'client: {rss} kB resident, {fds} open descriptors')

t0 = time.time()
segment = secs / (restarts + 1)
fed, at, next_sample, problems = bytearray(), 0, 0.0, []
for k in range(restarts + 1):
    fifo = os.path.join(work, f'kiss-in-{k}')
    os.mkfifo(fifo, 0o600)
    peer = start_peer(sat, fifo, port, peerlog)
    fd = -1
    def opened():
        global fd
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            return True
        except OSError:
            return peer.poll() is not None
    if not wait(opened, 60) or fd < 0:
        sys.exit(f'gr_satellites {k + 1} did not open its input; see {work}/peer.log')
    os.set_blocking(fd, True)
    if not wait(lambda: client_lines('kss-decode: connected') >= k + 1, 120):
        sys.exit(f'kss-decode did not connect to gr_satellites {k + 1}; see {work}/client.err')
    log(f'peer {k + 1} of {restarts + 1} up, client connected')
    bounds.append(at)
    start, sent = time.time(), 0
    while time.time() - t0 < segment * (k + 1) and at < len(pieces):
        p = pieces[at]
        os.write(fd, p)
        fed += p
        at += 1
        sent += len(p)
        pause = start + sent / rate - time.time()
        if pause > 0:
            time.sleep(pause)
        if time.time() - t0 >= next_sample:
            next_sample += 60
            sample()
    if k % 2 == 0:
        os.close(fd)  # end of input: the peer sends what it has, closes and exits
        if not wait(lambda: peer.poll() is not None, 60):
            problems.append(f'peer {k + 1} did not end with its input')
            peer.kill()
        how = 'ended its input'
    else:
        time.sleep(5)  # what was fed has gone out; then the peer dies without a word
        peer.kill()
        os.close(fd)
        how = 'killed'
    peer.wait()
    os.unlink(fifo)
    if not wait(lambda: client_lines('next try') >= k + 1, 60):
        problems.append(f'kss-decode did not see peer {k + 1} go')
    log(f'peer {k + 1} {how} after {sent} bytes; {at} frames fed so far')

sample()
client.send_signal(signal.SIGTERM)
status = client.wait(60)
elapsed = time.time() - t0
open(os.path.join(work, 'fed.kss'), 'wb').write(fed)

# The recordings in the order the connections were made.
recs = [line.split('recording into ', 1)[1].strip() for line in open(os.path.join(work, 'client.err'))
        if 'recording into ' in line]
per_peer = []  # (frames fed, frames received, bytes fed but never sent, in order)
received_bytes, time_frames = 0, 0
bounds.append(at)
for k, rec in enumerate(recs):
    data = open(rec, 'rb').read()
    received_bytes += len(data)
    frames = frames_of(data)
    got = [f for f in frames if f[:1] != b'\x09']
    time_frames += len(frames) - len(got)
    fed_k = [f for f in frames_of(b''.join(pieces[bounds[k]:bounds[k + 1]])) if f[:1] != b'\x09'] \
        if k + 1 < len(bounds) else []
    in_order = got == fed_k[:len(got)]
    unsent = sum(len(f) + 2 for f in fed_k[len(got):])
    per_peer.append((len(fed_k), len(got), unsent, in_order))
fed_frames = sum(p[0] for p in per_peer)
got_frames = sum(p[1] for p in per_peer)

def decode_into(out, selections):
    args = [decode, '--out', out]
    for i, sel in enumerate(selections):
        args += (['--next'] if i else []) + sel
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode

def same_output(a, b):
    na = sorted(n for n in os.listdir(a) if not n.startswith('live-'))
    nb = sorted(n for n in os.listdir(b) if not n.startswith('live-'))
    return na == nb and all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in na), len(na)

replay = os.path.join(work, 'replay')
decode_into(replay, [[r] for r in recs])
same_replay, files = same_output(live, replay)
pictures = sum(1 for _ in open(os.path.join(work, 'client.out')))

print()
print(f'run: {elapsed / 60:.1f} min against gr_satellites, {restarts} restarts: {restarts + 1} peers, '
      f'{(restarts + 2) // 2} ended their input, {(restarts + 1) // 2} killed; pace {rate} bytes/s')
print(f'fed: {len(fed)} bytes, {fed_frames} frames')
print(f'received: {received_bytes} bytes in {len(recs)} recordings, {got_frames} frames '
      f'(and {time_frames} time frames of the peer)')
for k, (f, g, unsent, in_order) in enumerate(per_peer):
    how = 'ended its input' if k % 2 == 0 else 'killed'
    print(f'  peer {k + 1} ({how}): {f} frames fed, {g} received'
          + ('' if in_order else ', NOT the frames fed in order')
          + (f'; {f - g} frames ({unsent} bytes) never sent, held in its input buffer' if f > g else ''))
print(f'kss-decode: exit {status}, {client_lines("kss-decode: connected")} connections, '
      f'{pictures} pictures printed, {files} output files')
rss = [s[1] for s in samples]
fds = [s[2] for s in samples]
print(f'client memory: {rss[0]} kB at the start, {max(rss)} kB at most, {rss[-1]} kB at the end '
      f'({len(samples)} samples)')
print(f'client descriptors: {fds[0]} at the start, {min(fds)}..{max(fds)}, {fds[-1]} at the end')
lost = any(not o for *_, o in per_peer) or any(f != g for k, (f, g, _, _) in enumerate(per_peer) if k % 2 == 0) \
    or len(recs) != restarts + 1
print(f'every frame the peer sent was received, in order: {"yes" if not lost else "NO"}')
print(f'recordings replay to the live output: {"yes" if same_replay else "NO"}')
for p in problems:
    print('problem:', p)
ok = not lost and same_replay and status == 0 and not problems
print('target (nothing lost, same files, clean exit):', 'met' if ok else 'NOT met')
sys.exit(0 if ok else 1)
EOF
