"""Kodi headless, as the add-on's tests and benchmark run it: a private PulseAudio
with a null sink and Kodi under a private HOME whose add-on folder links to the
build's, JSON-RPC on a free port of 127.0.0.1, the web server, zeroconf, UPnP
and add-on updates off, and, where the machine allows one, a network namespace
of its own. Everything is started by Kodi.start() and ended by Kodi.stop().
The X display is the caller's (xvfb-run -a)."""
import fcntl
import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

ADDON_ID = "visualization.kivo-viz"
KODI_BIN = "/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"
WINDOW_HOME = 10000
WINDOW_YES_NO = 10100
WINDOW_VISUALISATION = 12006
WINDOW_PRESET_LIST = 10122


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def bring_loopback_up():
    """In a fresh network namespace only lo exists, and it is down."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    request = struct.pack("16sh", b"lo", 0)
    flags = struct.unpack("16sh", fcntl.ioctl(sock, 0x8913, request))[1]  # SIOCGIFFLAGS
    fcntl.ioctl(sock, 0x8914, struct.pack("16sh", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    sock.close()


def in_own_network():
    """Runs this script again in a network namespace of its own, if the machine allows."""
    if os.environ.get("KIVO_KODI_TEST_NETNS") == "1":
        bring_loopback_up()
        return True
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-rn", "true"], capture_output=True).returncode == 0:
        env = dict(os.environ, KIVO_KODI_TEST_NETNS="1")
        sys.stdout.flush()
        os.execve(unshare, [unshare, "-rn", sys.executable, *sys.argv], env)
    print("note: no network namespace here; Kodi's repository is off and JSON-RPC on 127.0.0.1 only")
    return False


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Kodi:
    """Kodi and its private PulseAudio, started here and ended by stop()."""

    def __init__(self, work, addon, addon_settings, trace=True, screen=None):
        self.work = work
        self.home = os.path.join(work, "home")
        self.trace = os.path.join(work, "trace.txt")
        self.samples = os.path.join(work, "samples.f32")
        self.port = free_port()
        self.addon_folder = os.path.realpath(addon)
        self.addon_library = os.path.realpath(os.path.join(addon, ADDON_ID + ".so"))
        kodi_home = os.path.join(self.home, ".kodi")
        os.makedirs(os.path.join(kodi_home, "addons"))
        os.symlink(os.path.abspath(addon), os.path.join(kodi_home, "addons", ADDON_ID))
        userdata = os.path.join(kodi_home, "userdata")
        write_file(os.path.join(userdata, "advancedsettings.xml"),
                   f"<advancedsettings version=\"1.0\"><jsonrpc><tcpport>{self.port}</tcpport></jsonrpc>"
                   "</advancedsettings>\n")
        write_file(os.path.join(userdata, "guisettings.xml"), """<settings version="2">
  <setting id="services.webserver">false</setting>
  <setting id="services.esenabled">true</setting>
  <setting id="services.esallinterfaces">false</setting>
  <setting id="services.zeroconf">false</setting>
  <setting id="services.upnp">false</setting>
  <setting id="general.addonupdates">2</setting>
  <setting id="general.addonnotifications">false</setting>
  <setting id="screensaver.mode"></setting>
</settings>
""")
        settings = "".join(f'    <setting id="{key}">{value}</setting>\n' for key, value in addon_settings.items())
        write_file(os.path.join(userdata, "addon_data", ADDON_ID, "settings.xml"),
                   f'<settings version="2">\n{settings}</settings>\n')
        self.settings_file = os.path.join(userdata, "addon_data", ADDON_ID, "settings.xml")
        self.log_file = os.path.join(kodi_home, "temp", "kodi.log")
        run = os.path.join(work, "run")
        os.makedirs(run, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_VIZ_")}
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=run, PULSE_SERVER="unix:" + os.path.join(run, "pulse.sock"),
                        KODI_AE_SINK="PULSE", LIBGL_ALWAYS_SOFTWARE="1")
        if trace:
            self.env.update(KIVO_KODI_TRACE=self.trace, KIVO_KODI_SAMPLES=self.samples)
        self.pulse = self.kodi = None
        self.pulse_log = open(os.path.join(work, "pulse.log"), "w")
        self.kodi_log = open(os.path.join(work, "kodi.out"), "w")

    def start(self):
        self.pulse = subprocess.Popen(
            # No realtime scheduling (it asks the machine's D-Bus, which a test must not need).
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr", "--realtime=no",
             "--high-priority=no", "--use-pid-file=no", "--system=no",
             "--load=module-null-sink sink_name=kivo_null",
             "--load=module-native-protocol-unix socket=" + self.env["PULSE_SERVER"][len("unix:"):] +
             " auth-anonymous=1"], env=self.env, stdout=self.pulse_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.time() + 20
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            check(time.time() < deadline and self.pulse.poll() is None, "the private PulseAudio did not start")
            time.sleep(0.1)
        # In its work folder and allowed a core file, so that a Kodi that crashes can say where.
        self.kodi = subprocess.Popen([KODI_BIN, "--standalone", "--windowing=x11"], env=self.env, cwd=self.work,
                                     stdout=self.kodi_log, stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=allow_core_file)
        deadline = time.time() + 60
        while True:
            check(self.kodi.poll() is None, f"Kodi ended at start; see {self.log_file}")
            check(time.time() < deadline, "Kodi's JSON-RPC never answered")
            try:
                if self.rpc("JSONRPC.Ping", timeout=2) == "pong":
                    return
            except OSError:
                time.sleep(0.2)

    def rpc(self, method, params=None, timeout=10):
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as sock:
            message = {"jsonrpc": "2.0", "id": 1, "method": method}
            if params is not None:
                message["params"] = params
            sock.sendall(json.dumps(message).encode())
            data, decoder = "", json.JSONDecoder()
            while True:
                chunk = sock.recv(65536)
                check(chunk, f"Kodi closed JSON-RPC during {method}")
                data += chunk.decode()
                try:
                    answer, end = decoder.raw_decode(data)
                except ValueError:
                    continue
                data = data[end:].lstrip()
                if answer.get("id") == 1:
                    check("error" not in answer, f"{method}: {answer.get('error')}")
                    return answer["result"]

    def window(self):
        """Kodi's window on top. Kodi asks whether to enable a new add-on, at a moment of its own
        choosing on a busy machine; the add-on is enabled over JSON-RPC, so the question is put away."""
        window = self.rpc("GUI.GetProperties", {"properties": ["currentwindow"]})["currentwindow"]["id"]
        if window == WINDOW_YES_NO:
            self.rpc("Input.Back")
        return window

    def enable_addon(self, addon_id=ADDON_ID):
        """Enables a visualisation as a user would, checks that Kodi says so, and makes it Kodi's."""
        self.rpc("Addons.SetAddonEnabled", {"addonid": addon_id, "enabled": True})
        # A new add-on comes with a dialog asking whether to enable it; window() puts it away.
        wait_for(lambda: self.window() == WINDOW_HOME, 10, "Kodi's home screen")
        details = self.rpc("Addons.GetAddonDetails",
                           {"addonid": addon_id, "properties": ["enabled", "path", "version"]})["addon"]
        # SetAddonEnabled answers OK even for an add-on Kodi will not load, so the state is what counts.
        check(details["enabled"], f"Kodi did not enable {addon_id}: {details}")
        if addon_id == ADDON_ID:
            check(os.path.realpath(details["path"]) == self.addon_folder,
                  f"Kodi's {ADDON_ID} is not the one under test: {details['path']}")
        self.rpc("Settings.SetSettingValue", {"setting": "musicplayer.visualisation", "value": addon_id})
        check(self.rpc("Settings.GetSettingValue", {"setting": "musicplayer.visualisation"})["value"] == addon_id,
              f"Kodi did not take {addon_id} as its visualisation")

    def go_full_screen(self):
        """Kodi's full-screen visualisation, asked again should Kodi pass over the request (it does
        while a dialog closes)."""
        deadline = time.time() + 15
        while self.window() != WINDOW_VISUALISATION:
            check(time.time() < deadline, "Kodi did not go full screen")
            self.rpc("GUI.ActivateWindow", {"window": "visualisation"})
            time.sleep(1)

    def loaded_libraries(self):
        with open(f"/proc/{self.kodi.pid}/maps") as maps:
            return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}

    def check_loaded_from_build(self):
        libraries = self.loaded_libraries()
        check(self.addon_library in libraries, f"kodi.bin has not loaded {self.addon_library}")
        others = [l for l in libraries if l.endswith(ADDON_ID + ".so") and l != self.addon_library]
        check(not others, f"kodi.bin has another copy of the add-on loaded: {others}")

    def playing(self):
        return bool(self.rpc("Player.GetActivePlayers"))

    def stop(self):
        for process, name in ((self.kodi, "kodi"), (self.pulse, "pulseaudio")):
            if process is None or process.poll() is not None:
                continue
            if name == "kodi":
                try:
                    self.rpc("Application.Quit", timeout=3)
                    process.wait(timeout=10)
                except (OSError, Failure, subprocess.TimeoutExpired):
                    pass
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        self.pulse_log.close()
        self.kodi_log.close()

    def log(self):
        with open(self.log_file, errors="replace") as log:
            return log.read()


def allow_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def how_kodi_ended(kodi):
    """A line on a Kodi that is gone (its status or signal) and, where it left a core file, the
    crashing thread's stack; empty while it runs."""
    if kodi.kodi is None or kodi.kodi.poll() is None:
        return ""
    status = kodi.kodi.returncode
    if status >= 0:
        return f"Kodi had ended with status {status}"
    told = f"Kodi had ended by signal {signal.Signals(-status).name}"
    core = os.path.join(kodi.work, "core")
    if os.path.exists(core) and shutil.which("gdb"):
        stack = subprocess.run(["gdb", "-batch", "-ex", "bt 30", KODI_BIN, core], capture_output=True, text=True)
        told += "; where it crashed:\n" + "\n".join(line for line in stack.stdout.splitlines() if line.startswith("#"))
        os.remove(core)
    return told


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds
    while not condition():
        check(time.time() < deadline, f"timed out waiting for {what}")
        time.sleep(0.05)


def hide_song_info(kodi):
    """The song's details over the picture, with their moving progress bar, are Kodi's to redraw."""
    if kodi.rpc("XBMC.GetInfoBooleans", {"booleans": ["Player.ShowInfo"]})["Player.ShowInfo"]:
        kodi.rpc("Input.ExecuteAction", {"action": "info"})
        wait_for(lambda: not kodi.rpc("XBMC.GetInfoBooleans", {"booleans": ["Player.ShowInfo"]})["Player.ShowInfo"],
                 5, "the song's details to go")
        time.sleep(0.8)
