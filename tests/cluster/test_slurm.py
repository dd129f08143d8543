"""kestrix-batch's --shard on a real scheduler. A one-node Slurm cluster from Debian's packages
(munged, slurmctld and slurmd on 127.0.0.1), configured, keyed and logged in a scratch folder of
its own, runs a generated corpus as a job array; one task is cancelled part way and submitted
again with --skip-existing. Every output must then be written once, byte for byte as one process
writes it alone, and the reports together must name every input once as written. The daemons,
and whatever they started, are stopped at the end whatever happens; no system service is used."""

import collections
import json
import os
import random
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

BATCH = os.environ.get("KX_BATCH", "")
TASKS = 8
VICTIM = 3
FILES = 300
# Lossless WebP of noise takes tens of milliseconds a file: long enough for a task of a few dozen
# files to be caught part way. diffuse with a seed shows that a shard draws what the whole run
# draws for the same file.
WORK = ("--op", "diffuse", "--op", "soft", "--seed", "7", "--format", "webp", "--quality", "100")
TOOLS = ("munged", "munge", "slurmctld", "slurmd", "sbatch", "scancel", "scontrol", "sinfo",
         "squeue")


def write_bmp(path, width, height, rnd):
    stride = (3 * width + 3) & ~3
    rows = rnd.randbytes(stride * height)
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


def make_corpus(folder):
    rnd = random.Random(21)
    for i in range(FILES):
        sub = os.path.join(folder, ("a", "b", "c d")[i % 3])
        os.makedirs(sub, exist_ok=True)
        write_bmp(os.path.join(sub, f"p{i:03d}.bmp"), rnd.randint(128, 320), rnd.randint(128, 320),
                  rnd)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def files_below(folder):
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = path
    return found


def read_report(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def until(what, condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


class Cluster:
    """munged, slurmctld and slurmd for one node, with every file they use below `root`."""

    def __init__(self, root):
        self.root = root
        self.conf = os.path.join(root, "slurm.conf")
        self.socket = os.path.join(root, "munge", "socket")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.daemons = []
        self.jobs = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self):
        # munged wants its key owner-only and its socket's folder open to all.
        os.makedirs(self.path("key"), mode=0o700)
        os.makedirs(self.path("munge"), mode=0o755)
        key = self.path("key", "munge.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400), "wb") as f:
            f.write(os.urandom(1024))
        self.spawn("munged", "munged", "--foreground", f"--key-file={key}",
                   f"--socket={self.socket}", f"--pid-file={self.path('munge', 'munged.pid')}",
                   f"--log-file={self.path('munged.log')}",
                   f"--seed-file={self.path('munge', 'munged.seed')}")
        until("munged's socket", lambda: os.path.exists(self.socket), 10)

        hardware = subprocess.run(["slurmd", "-C"], capture_output=True, text=True, check=True)
        node = hardware.stdout.splitlines()[0].split()
        name = node[0].split("=", 1)[1]
        # The hardware as slurmd sees it, without the memory (no job asks for any).
        node = [f for f in node if not f.startswith(("RealMemory=", "UpTime="))]
        for folder in ("state", "spool"):
            os.makedirs(self.path(folder), mode=0o700)
        open(self.path("plugstack.conf"), "w").close()
        settings = {
            "ClusterName": "kestrix-test",
            "SlurmctldHost": f"{name}(127.0.0.1)",
            "SlurmctldPort": free_port(),
            "SlurmdPort": free_port(),
            "SlurmUser": "root",
            "SlurmdUser": "root",
            "AuthType": "auth/munge",
            "CredType": "cred/munge",
            "AuthInfo": f"socket={self.socket}",
            "StateSaveLocation": self.path("state"),
            "SlurmdSpoolDir": self.path("spool"),
            "SlurmctldPidFile": self.path("slurmctld.pid"),
            "SlurmdPidFile": self.path("slurmd.pid"),
            "SlurmctldLogFile": self.path("slurmctld.log"),
            "SlurmdLogFile": self.path("slurmd.log"),
            "PlugStackConfig": self.path("plugstack.conf"),
            # No cgroups in a container: processes are tracked by their parentage.
            "ProctrackType": "proctrack/linuxproc",
            "TaskPlugin": "task/none",
            "JobAcctGatherType": "jobacct_gather/none",
            "AccountingStorageType": "accounting_storage/none",
            "SelectType": "select/cons_tres",
            "SelectTypeParameters": "CR_Core",
            "MpiDefault": "none",
            "ReturnToService": 2,
            "KillWait": 10,
            "MailProg": "/bin/true",
        }
        with open(self.conf, "w") as f:
            for key_name, value in settings.items():
                f.write(f"{key_name}={value}\n")
            f.write(" ".join(node) + " NodeAddr=127.0.0.1 State=UNKNOWN\n")
            f.write(f"PartitionName=test Nodes={name} Default=YES MaxTime=10 State=UP\n")

        self.spawn("slurmctld", "slurmctld", "-D")
        self.spawn("slurmd", "slurmd", "-D", "-N", name)
        until("the node to be idle",
              lambda: self.run("sinfo", "-h", "-N", "-o", "%T", check=False).strip() == "idle",
              30, step=0.25)

    def spawn(self, name, *args):
        with open(self.path(f"{name}.out"), "wb") as out:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, env=self.env,
                                       start_new_session=True)
        self.daemons.append((name, process))

    def run(self, *args, check=True, timeout=30):
        done = subprocess.run(args, capture_output=True, text=True, env=self.env, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{shlex.join(args)} failed:\n{done.stdout}{done.stderr}\n"
                                 + self.logs())
        return done.stdout

    def submit(self, *args):
        job = self.run("sbatch", "--parsable", *args).strip().split(";")[0]
        self.jobs.append(job)
        return job

    def wait(self, job, timeout):
        try:
            until(f"job {job} to end",
                  lambda: not self.run("squeue", "-h", "-j", job, "-o", "%i", check=False).strip(),
                  timeout, step=0.25)
        except AssertionError as e:
            queue = self.run("squeue", "-o", "%i %T %r", check=False)
            nodes = self.run("sinfo", "-N", "-o", "%N %T %E", check=False)
            raise AssertionError(f"{e}\n{queue}{nodes}{self.logs()}") from None

    def tasks(self, job):
        """Task number -> (JobState, ExitCode) of a finished job array."""
        states = {}
        for line in self.run("scontrol", "-o", "show", "job", job).splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            states[int(fields["ArrayTaskId"])] = (fields["JobState"], fields["ExitCode"])
        return states

    def logs(self):
        text = []
        for name in ("munged.out", "slurmctld.log", "slurmd.log", "slurmctld.out", "slurmd.out"):
            try:
                with open(self.path(name), errors="replace") as f:
                    text.append(f"--- {name}\n" + "".join(f.readlines()[-15:]))
            except OSError:
                pass
        return "\n".join(text)

    def ours(self):
        """Processes that carry this cluster's configuration: its job steps and their children."""
        mark = f"SLURM_CONF={self.conf}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def stop(self):
        controller = dict(self.daemons).get("slurmctld")
        if self.jobs and controller is not None and controller.poll() is None:
            try:
                self.run("scancel", *self.jobs, check=False, timeout=15)
            except subprocess.TimeoutExpired:
                pass  # the daemons go anyway, and with them what still runs
        for _, process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
        for _, process in reversed(self.daemons):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        # Job steps outlive a stopped slurmd: end whatever still carries our configuration.
        for pid in self.ours():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        until("the cluster's processes to end", lambda: not self.ours(), 10)


class SlurmJobArrayTest(unittest.TestCase):
    def setUp(self):
        if not BATCH:
            self.skipTest("run through ctest, which names kestrix-batch")
        if os.geteuid() != 0:
            self.skipTest("the cluster's daemons run as root")
        for tool in TOOLS:
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is not installed (scripts/install-deps.sh test)")
        # Open to all for munged's socket; everything that matters inside is owner-only.
        self.scratch = tempfile.mkdtemp(prefix="kx-slurm-")
        os.chmod(self.scratch, 0o711)
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.cluster = Cluster(os.path.join(self.scratch, "cluster"))
        os.mkdir(self.cluster.root, 0o711)
        self.addCleanup(self.cluster.stop)
        self.cluster.start()

    def batch_command(self, inputs, outputs, reports):
        q = shlex.quote
        return (f"{q(BATCH)} --shard $SLURM_ARRAY_TASK_ID/{TASKS} --skip-existing"
                f" -j $SLURM_CPUS_PER_TASK"
                f" --report {q(reports)}/$SLURM_ARRAY_JOB_ID-$SLURM_ARRAY_TASK_ID.jsonl"
                f" -r {q(inputs)} -o {q(outputs)} --mkdir {shlex.join(WORK)}")

    @staticmethod
    def task_output(logs, job, task):
        try:
            with open(os.path.join(logs, f"{job}_{task}.out"), errors="replace") as f:
                return f.read()
        except OSError as e:
            return str(e)

    def test_job_array_with_a_task_cancelled_and_resubmitted(self):
        inputs, outputs, alone, reports, logs = (os.path.join(self.scratch, n) for n in
                                                 ("in", "out", "alone", "reports", "logs"))
        for folder in (reports, logs):
            os.mkdir(folder)
        make_corpus(inputs)

        alone_report = os.path.join(self.scratch, "alone.jsonl")
        done = subprocess.run([BATCH, "-r", inputs, "-o", alone, "--mkdir", "--report",
                               alone_report, *WORK], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        every_input = {line["input"] for line in read_report(alone_report)}
        self.assertEqual(len(every_input), FILES)

        command = self.batch_command(inputs, outputs, reports)
        submit = ("--cpus-per-task=1", f"--chdir={self.scratch}",
                  f"--output={logs}/%A_%a.out", "--wrap", command)
        job = self.cluster.submit(f"--array=0-{TASKS - 1}", *submit)

        # Cancelled once it has written a few files, as a preempted or lost task would be.
        victim_report = os.path.join(reports, f"{job}-{VICTIM}.jsonl")

        checked = [time.monotonic()]

        def written_by_victim():
            try:
                if sum(line["status"] == "written" for line in read_report(victim_report)) >= 3:
                    return True
            except (OSError, ValueError):  # not there yet, or a line half written
                pass
            if time.monotonic() - checked[0] > 0.5:
                checked[0] = time.monotonic()
                queue = self.cluster.run("squeue", "-h", "-j", f"{job}_{VICTIM}", "-o", "%T")
                if not queue.strip():
                    raise AssertionError(f"task {VICTIM} ended before it could be cancelled:\n"
                                         + self.task_output(logs, job, VICTIM))
            return False

        until(f"task {VICTIM} to write three files", written_by_victim, 30, step=0.01)
        self.cluster.run("scancel", f"{job}_{VICTIM}")
        self.cluster.wait(job, 60)
        states = self.cluster.tasks(job)
        self.assertEqual(states.pop(VICTIM)[0], "CANCELLED", self.cluster.logs())
        self.assertEqual(states, {k: ("COMPLETED", "0:0") for k in range(TASKS) if k != VICTIM},
                         "\n".join(self.task_output(logs, job, k) for k in states))

        first = [read_report(os.path.join(reports, f"{job}-{k}.jsonl")) for k in range(TASKS)]
        share = FILES - sum(len(lines) for k, lines in enumerate(first) if k != VICTIM)
        before = {line["output"] for line in first[VICTIM] if line["status"] == "written"}
        self.assertTrue(3 <= len(before) < share,
                        f"task {VICTIM} wrote {len(before)} of its {share} files before it ended")
        kept = {path: os.stat(path) for path in before}

        again = self.cluster.submit(f"--array={VICTIM}", *submit)
        self.cluster.wait(again, 60)
        self.assertEqual(self.cluster.tasks(again), {VICTIM: ("COMPLETED", "0:0")},
                         self.task_output(logs, again, VICTIM))
        rerun = read_report(os.path.join(reports, f"{again}-{VICTIM}.jsonl"))
        self.assertEqual(len(rerun), share)
        self.assertEqual({line["output"] for line in rerun if line["status"] == "skipped"}, before)
        self.assertEqual(sum(line["status"] == "written" for line in rerun), share - len(before))

        # Together: each input written exactly once, the files kept from the cancelled run
        # untouched since, and the whole output as one process writes it alone.
        written = collections.Counter(line["input"] for lines in (*first, rerun)
                                      for line in lines if line["status"] == "written")
        self.assertEqual(set(written), every_input)
        self.assertEqual(set(written.values()), {1})
        for path, stat in kept.items():
            now = os.stat(path)
            self.assertEqual((now.st_ino, now.st_mtime_ns), (stat.st_ino, stat.st_mtime_ns), path)
        expected, got = files_below(alone), files_below(outputs)
        self.assertEqual(sorted(got), sorted(expected))
        for name, path in expected.items():
            with open(path, "rb") as a, open(got[name], "rb") as b:
                self.assertTrue(a.read() == b.read(), f"{name} differs from the one-process run")


if __name__ == "__main__":
    unittest.main()
