"""Real servers and their clients for the share tests, run inside the
namespaces of with-shares.sh or with-webdav.sh: OpenSSH's sftp-server behind
socat, mounted with sshfs; Samba's smbd, reached through gvfs (as GNOME Files
opens a share) or through smbnetfs. Each server serves a folder of its own,
read directly by the tests: what the server holds, not what a client shows.
Every process is ended by its id; the helpers for that, and for a second
computer, serve the WebDAV tests too."""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))

import tabulo_driver  # noqa: E402
from tabulo_driver import end_pids, wait_for  # noqa: E402

TMP = os.environ.get("TABULO_SHARES_TMP", "")
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
SFTP_PORT = 2222
SMB_PORT = 445  # the namespace's own: smbnetfs knows no other port
# The host name of a second computer on the same share.
SECOND_HOST = "pc2"


def children():
    """Each process's children, from /proc."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                # The command name in parentheses may hold spaces.
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        found.setdefault(parent, []).append(int(entry))
    return found


def tree_of(pid):
    """`pid` and every process under it."""
    tree = children()
    pids = [pid]
    for each in pids:
        pids.extend(tree.get(each, []))
    return pids


def end(process, grace=3.0):
    """Ends a Popen and every process under it, each by its id: SIGTERM,
    then SIGKILL for what is still there after `grace` seconds."""
    if process is None:
        return
    end_pids(tree_of(process.pid), grace)
    process.wait(10)


def listening(port):
    """Whether something listens on 127.0.0.1:port, from /proc/net/tcp
    (connecting would start a session on the server)."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A" and local == "0100007F:%04X" % port:
                return True
    return False


def serving(port):
    """The processes that hold an established connection accepted on
    127.0.0.1:port: those a server runs for its clients."""
    sockets = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "01" and fields[1] == "0100007F:%04X" % port:
                sockets.add("socket:[%s]" % fields[9])
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % entry)
            if any(os.readlink("/proc/%s/fd/%s" % (entry, fd)) in sockets for fd in fds):
                found.append(int(entry))
        except OSError:
            continue  # ended meanwhile
    return found


def bus_name_owner(name, env=None):
    """The process that owns `name` on the session bus (that of `env`), or None."""
    answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                             "--object-path", "/org/freedesktop/DBus", "--method",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                            capture_output=True, text=True, env=env)
    if answer.returncode != 0:
        return None
    return int(answer.stdout.strip("()\n, ").split()[-1])


def unmount(path):
    if os.path.ismount(path):
        subprocess.run(["fusermount3", "-u", "-z", path], stderr=subprocess.DEVNULL)


def spawn(command, log, **kwargs):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, **kwargs)


def log_tail(log):
    log.flush()
    with open(log.name, "rb") as text:
        return text.read().decode(errors="replace")[-3000:]


def as_host(host, command):
    """`command` under the host name `host`, in a UTS namespace of its own.
    unshare and sh both exec: the pid stays the command's."""
    return ["unshare", "-u", "sh", "-c", 'hostname "$0" && exec "$@"', host, *command]


def start_gvfs(fuse_dir, log, env=None, host=None):
    """gvfsd and gvfsd-fuse, showing its mounts in `fuse_dir`, in the test's
    own D-Bus session or that of `env`: (daemon, fuse). With `host`, gvfsd and
    the backends it starts run under that host name."""
    os.makedirs(fuse_dir, exist_ok=True)
    command = ["/usr/libexec/gvfsd", "--no-fuse"]
    daemon = spawn(as_host(host, command) if host else command, log, env=env)
    # Until it has its name, any client of it, gvfsd-fuse first, would have
    # D-Bus start another one, which is not ours to end.
    wait_for(lambda: bus_name_owner("org.gtk.vfs.Daemon", env) == daemon.pid or
               daemon.poll() is not None, 10, "gvfsd on the bus")
    if daemon.poll() is not None:
        raise RuntimeError("gvfsd did not start:\n" + log_tail(log))
    fuse = spawn(["/usr/libexec/gvfsd-fuse", "-f", fuse_dir], log, env=env)
    wait_for(lambda: os.path.ismount(fuse_dir) or fuse.poll() is not None, 10, "gvfsd-fuse")
    return daemon, fuse


def stop_gvfs(daemon, fuse, fuse_dir, uri, log, env=None):
    """`uri` unmounted while gvfsd still runs, then gvfsd-fuse and gvfsd
    ended, with the backend gvfsd started."""
    if daemon is not None and daemon.poll() is None:
        try:
            subprocess.run(["gio", "mount", "-u", uri], stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=15, env=env)
        except subprocess.TimeoutExpired:
            pass  # the daemons are ended below all the same
    unmount(fuse_dir)
    end(fuse)
    end(daemon)


class Share:
    """A server folder and one or two client mounts of it. `base` is a fresh
    folder for this share's files."""

    def __init__(self, base):
        self.base = base
        self.server_dir = os.path.join(base, "server")
        os.mkdir(self.server_dir)
        self.log = open(os.path.join(base, "log"), "wb")
        self.server = None

    # What the tests use.
    def start(self, computers=1):
        """Starts the server and mounts it; returns the working folders, one
        for each computer."""
        self.start_server()
        return [self.mount(i) for i in range(computers)]

    def close(self):
        try:
            self.unmount_all()
        finally:
            self.stop_server()
            self.log.close()

    def spawn(self, command, **kwargs):
        return spawn(command, self.log, **kwargs)

    def cut_connections(self):
        """Ends what the server runs for each client, the listener left as it
        is: as a network that drops every connection; the clients connect
        again."""
        pids = [pid for pid in serving(self.server_port) if pid != self.server.pid]
        end_pids([each for pid in pids for each in tree_of(pid)], 3.0)

    def serving_again(self):
        """Whether the server is up and listening: what a person checks
        before pressing again after a network error. The clients connect
        again only when asked for something."""
        return self.server is not None and listening(self.server_port)

    def log_text(self):
        return log_tail(self.log)


class Sshfs(Share):
    """sshfs to OpenSSH's sftp-server behind socat: no sshd, no login. The
    benchmarks put a slow link between them: the clients then connect to
    `client_port`."""

    server_port = SFTP_PORT
    client_port = SFTP_PORT

    def __init__(self, base):
        super().__init__(base)
        self.mounts = []

    def start_server(self):
        self.server = self.spawn(["socat",
                                  "TCP-LISTEN:%d,bind=127.0.0.1,fork,reuseaddr,nodelay" % self.server_port,
                                  "EXEC:" + SFTP_SERVER])
        wait_for(lambda: listening(self.server_port), 10, "socat to listen")

    def stop_server(self):
        # socat and a child of its own for each connection, each with its sftp-server.
        end(self.server)
        self.server = None
        wait_for(lambda: not listening(self.server_port), 10, "socat to stop")

    def mount(self, index):
        path = os.path.join(self.base, "mnt%d" % (index + 1))
        os.mkdir(path)
        process = self.spawn(["sshfs", "-f", "-o", "directport=%d,reconnect" % self.client_port,
                              "127.0.0.1:" + self.server_dir, path])
        self.mounts.append((path, process))
        wait_for(lambda: os.path.ismount(path) or process.poll() is not None, 10, "sshfs")
        if process.poll() is not None:
            raise RuntimeError("sshfs did not mount:\n" + self.log_text())
        return path

    def unmount_all(self):
        for path, process in self.mounts:
            unmount(path)
            end(process)
        self.mounts = []


class Samba(Share):
    """smbd with a configuration of its own, every folder it keeps in `base`,
    one share open to guests. The clients know only port 445: the
    benchmarks move smbd to `server_port` and put a slow link on 445."""

    SHARE = "ufficio"
    server_port = SMB_PORT

    def __init__(self, base):
        super().__init__(base)
        samba = os.path.join(base, "samba")
        self.conf = os.path.join(samba, "smb.conf")
        self.folders = {}
        for what in ["private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log"]:
            self.folders[what] = os.path.join(samba, what)
            os.makedirs(self.folders[what])

    def write_conf(self):
        with open(self.conf, "w") as conf:
            conf.write("""[global]
server role = standalone server
workgroup = WORKGROUP
netbios name = SERVER
disable netbios = yes
interfaces = lo
bind interfaces only = yes
smb ports = {port}
private dir = {private}
lock directory = {lock}
state directory = {state}
cache directory = {cache}
pid directory = {pid}
ncalrpc dir = {ncalrpc}
binddns dir = {binddns}
log file = {log}/%m.log
passdb backend = tdbsam:{private}/passdb.tdb
map to guest = Bad User
load printers = no
printing = bsd
printcap name = /dev/null
disable spoolss = yes

[{share}]
path = {server}
read only = no
guest ok = yes
force user = root
""".format(port=self.server_port, share=self.SHARE, server=self.server_dir, **self.folders))

    def start_server(self):
        self.write_conf()
        # A session of its own: smbd ends its process group when it stops.
        self.server = self.spawn(["smbd", "-F", "--no-process-group", "--debug-stdout",
                                  "-s", self.conf], start_new_session=True)
        wait_for(lambda: listening(self.server_port) or self.server.poll() is not None, 20,
                   "smbd")
        if self.server.poll() is not None:
            raise RuntimeError("smbd did not start:\n" + self.log_text())

    def stop_server(self):
        end(self.server)
        self.server = None
        wait_for(lambda: not listening(self.server_port), 10, "smbd to stop")


class GvfsSmb(Samba):
    """The share opened as GNOME Files opens it: `gio mount smb://...` to gvfsd,
    whose FUSE daemon shows it under $XDG_RUNTIME_DIR/gvfs. The first
    computer's daemons run in the test's own D-Bus session; a second computer
    has a session bus, a runtime folder and daemons of its own, its gvfsd under
    its own host name."""

    def __init__(self, base):
        super().__init__(base)
        self.uri = "smb://127.0.0.1/" + self.SHARE
        self.clients = []

    def mount(self, index):
        client = {"daemon": None, "fuse": None, "bus": None, "env": None, "host": None}
        self.clients.append(client)
        if index == 0:
            runtime = os.environ["XDG_RUNTIME_DIR"]
        else:
            assert index == 1, "two computers at most"
            runtime = os.path.join(self.base, "run%d" % (index + 1))
            os.mkdir(runtime, 0o700)
            socket_path = os.path.join(runtime, "bus")
            client["bus"] = bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                              "--address=unix:path=" + socket_path])
            wait_for(lambda: os.path.exists(socket_path) or bus.poll() is not None, 10,
                       "the second computer's session bus")
            if bus.poll() is not None:
                raise RuntimeError("dbus-daemon did not start:\n" + self.log_text())
            client["env"] = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                                 DBUS_SESSION_BUS_ADDRESS="unix:path=" + socket_path)
            client["host"] = SECOND_HOST
        client["fuse_dir"] = os.path.join(runtime, "gvfs")
        client["daemon"], client["fuse"] = start_gvfs(client["fuse_dir"], self.log, client["env"],
                                                      client["host"])
        # gio waits for gvfsd to take its name on the bus.
        subprocess.run(["gio", "mount", "-a", self.uri], stdin=subprocess.DEVNULL,
                       stdout=self.log, stderr=self.log, timeout=30, check=True,
                       env=client["env"])
        path = os.path.join(client["fuse_dir"], "smb-share:server=127.0.0.1,share=" + self.SHARE)
        wait_for(lambda: os.path.isdir(path), 10, "the share under " + client["fuse_dir"])
        return path

    def unmount_all(self):
        for client in reversed(self.clients):
            if "fuse_dir" in client:
                stop_gvfs(client["daemon"], client["fuse"], client["fuse_dir"], self.uri,
                          self.log, client["env"])
            # With the daemons it started for the test's requests.
            end(client["bus"])
        self.clients = []


class Smbnetfs(Samba):
    """The share through smbnetfs, each computer with its configuration in a
    home of its own; a second computer's smbnetfs under its own host name."""

    def __init__(self, base):
        super().__init__(base)
        self.mounts = []

    def mount(self, index):
        assert index < 2, "two computers at most"
        home = os.path.join(self.base, "home%d" % (index + 1))
        os.makedirs(os.path.join(home, ".smb"))
        config = os.path.join(home, ".smb", "smbnetfs.conf")
        # smbnetfs ignores auth lines in a file others can read.
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as conf:
            conf.write('auth "guest" ""\nsmb_query_browsers "false"\n')
        mount_dir = os.path.join(self.base, "smbnetfs%d" % (index + 1))
        os.mkdir(mount_dir)
        command = ["smbnetfs", "-f", "-o", "config=" + config, mount_dir]
        process = self.spawn(as_host(SECOND_HOST, command) if index else command,
                             env=dict(os.environ, HOME=home))
        self.mounts.append((mount_dir, process))
        wait_for(lambda: os.path.ismount(mount_dir) or process.poll() is not None,
                   10, "smbnetfs")
        if process.poll() is not None:
            raise RuntimeError("smbnetfs did not mount:\n" + self.log_text())
        path = os.path.join(mount_dir, "127.0.0.1", self.SHARE)
        wait_for(lambda: os.path.isdir(path), 20, "the share under " + mount_dir)
        return path

    def unmount_all(self):
        for mount_dir, process in self.mounts:
            unmount(mount_dir)
            end(process)
        self.mounts = []


KINDS = {"sshfs": Sshfs, "gvfs-smb": GvfsSmb, "smbnetfs": Smbnetfs}


def new_share(kind):
    return KINDS[kind](tempfile.mkdtemp(prefix=kind + "-", dir=TMP))


def add_wildcard_xauth():
    """Lets a program whose host name differs from ours use the display:
    xvfb-run's cookie names this host."""
    authority = os.environ.get("XAUTHORITY")
    display = os.environ.get("DISPLAY", "")
    if not authority:
        return
    listed = subprocess.run(["xauth", "-f", authority, "nlist", display], capture_output=True,
                            text=True, check=True).stdout
    wild = "".join("ffff" + line[4:] + "\n" for line in listed.splitlines() if line)
    subprocess.run(["xauth", "-f", authority, "nmerge", "-"], input=wild, text=True, check=True)


def host_name():
    return socket.gethostname()


def start_on_clone(folder, machine_id_file):
    """Tabulo in `folder` under this computer's host name, but with the
    machine id in `machine_id_file` (bound over /etc/machine-id in a mount
    namespace of its own), as a PC cloned from the same image that kept its
    name. The caller ends it."""
    add_wildcard_xauth()
    binary = tabulo_driver.BINARY
    # unshare and sh both exec: the pid the driver knows stays Tabulo's.
    tabulo_driver.BINARY = "unshare"
    try:
        return tabulo_driver.Tabulo(folder, [
            "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/machine-id && exec "$1"', machine_id_file, binary])
    finally:
        tabulo_driver.BINARY = binary


def start_on_second_computer(folder, host):
    """Tabulo in `folder` under the host name `host`, a UTS namespace of its
    own, as another computer on the same share. The caller ends it."""
    add_wildcard_xauth()
    binary = tabulo_driver.BINARY
    # unshare and sh both exec: the pid the driver knows stays Tabulo's.
    tabulo_driver.BINARY = "unshare"
    try:
        return tabulo_driver.Tabulo(folder, [
            "-u", "sh", "-c", 'hostname "$0" && exec "$1"', host, binary])
    finally:
        tabulo_driver.BINARY = binary
