"""Inserisci on a network share behind a slow link, against the share's own
write()+fdatasync() of the same line in the same folder. bench.py runs it in
the share tests' namespaces (tests/shares/with-shares.sh), one share kind a
run, with the same servers and clients the share suite starts and the bench's
own delaying proxy between them (delay_proxy.py).

    share_bench.py BUILD ROUNDS PER_ROUND DELAY_MS...

Prints, for each delay, insert_bench's lines prefixed with the kind and the
delay: "KIND DELAY insert SECONDS" and "KIND DELAY bare_write SECONDS"."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shares"))

import shares  # noqa: E402

# The slow link stands where the clients connect; the server moves aside.
SSH_LINK_PORT = 2223
SMB_SERVER_PORT = 4450


def measure(kind, build, rounds, per_round, delay):
    share = shares.new_share(kind)
    if kind == "sshfs":
        share.client_port = SSH_LINK_PORT
        link = (SSH_LINK_PORT, share.server_port)
    else:
        share.server_port = SMB_SERVER_PORT
        link = (shares.SMB_PORT, SMB_SERVER_PORT)
    proxy = None
    try:
        share.start_server()
        proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_proxy.py"),
                                  str(link[0]), str(link[1]), str(delay)],
                                 stdout=subprocess.PIPE, text=True)
        if proxy.stdout.readline().strip() != "listening":
            raise RuntimeError("the delaying proxy did not start")
        folder = os.path.join(share.mount(0), "bench")
        os.mkdir(folder)
        done = subprocess.run([os.path.join(build, "bench", "insert_bench"), "insert", folder,
                               str(rounds), str(per_round)],
                              stdout=subprocess.PIPE, text=True, timeout=900, check=True)
        for line in done.stdout.splitlines():
            if line.strip():
                print(kind, delay, line, flush=True)
    finally:
        try:
            share.close()
        finally:
            shares.end(proxy)


def main():
    build, rounds, per_round = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    kind = os.environ["TABULO_SHARE_KIND"]
    for delay in sys.argv[4:]:
        measure(kind, build, rounds, per_round, int(delay))


if __name__ == "__main__":
    main()
