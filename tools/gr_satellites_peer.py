"""gr_satellites as a KISS TCP peer, for the scripts that try kss-decode
against it (tools/two-stations-tryout.sh, bench/gr-satellites-soak.sh).

The peer reads KISS from its input (a named pipe) and serves the frames on
a TCP port, with a time frame (KISS command 9) before each, which the
decoder skips. It needs a satellite: one of our own, whose frames go to a
sink that does nothing with them.
"""
import os
import subprocess
import time

_SAT = ('name: {name}\nnorad: {norad}\ndata:\n  &tlm Telemetry:\n    unknown\n'
        'transmitters:\n  1k2 FSK downlink:\n    frequency: 435.000e+6\n    modulation: FSK\n'
        '    baudrate: 1200\n    framing: AX.25\n    data:\n    - *tlm\n')


def write_satellite(folder, name, norad):
    """Writes the satellite's description into `folder`; returns its path."""
    path = os.path.join(folder, 'SAT.yml')
    with open(path, 'w') as f:
        f.write(_SAT.format(name=name, norad=norad))
    return path


def start_peer(satellite, fifo, port, log):
    """Starts a peer reading `fifo` and serving on 127.0.0.1:`port`."""
    return subprocess.Popen(['gr_satellites', satellite, '--kiss_in', fifo, '--samp_rate', '48e3',
                             '--kiss_server', str(port), '--hexdump'],
                            stdout=subprocess.DEVNULL, stderr=log)


def wait(pred, seconds):
    """Waits until pred() holds (True) or `seconds` have passed (False)."""
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return False
