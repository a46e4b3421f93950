#!/usr/bin/python
# -*- coding: utf-8 -*-
# The opzz role's one look at a host, and the work that brings the host to the wanted state.

DOCUMENTATION = r"""
module: opzz_host
short_description: What a host holds of the Orvan opzz package, and the work to bring it to a state
description:
  - C(inspect) reads the installation manifest, checks the staged medium against its own
    SHA256SUMS (C(sha256sum -c)) and against the controller's medium, and compares the
    installation with its manifest (C(setup verify)). It changes nothing, and returns the
    plan of what a real run would do; in check mode a plan that changes the host is reported
    as changed, with a diff.
  - C(apply) carries out the plan: it puts the files the role's action plugin sent into the
    staged medium (or unpacks a sent archive), runs the installer (install, upgrade, repair
    of drift) or its uninstall, and removes the staged medium when the package goes.
  - The role runs both through its action plugin of the same name, in one task.
options:
  action: {type: str, default: inspect, choices: [inspect, apply], description: set by the action plugin}
  state: {type: str, default: present, choices: [present, latest, absent]}
  wanted: {type: str, default: "", description: the controller's SHA256SUMS, or "archive sha256 HASH"}
  medium_given: {type: bool, default: false}
  medium_version: {type: str, default: "", description: the controller's medium version, "" when unknown}
  archive: {type: bool, default: false}
  cache_dir: {type: path, default: /var/cache/opzz}
  target: {type: str, default: /usr}
  work_area: {type: str, default: ""}
  setup_options: {type: list, elements: str, default: []}
  repair: {type: bool, default: true}
  incoming: {type: dict, default: {}, description: "apply: files the controller put on the host, name: [path, mode]"}
  host: {type: str, default: "", description: the host's name in the inventory, for the messages}
  medium: {type: str, default: "", description: the medium on the controller (read there by the action plugin)}
  keyring: {type: str, default: "", description: a keyring on the controller (sent by the action plugin)}
"""

RETURN = r"""
installed: {type: bool, description: the package is installed (manifest or standard location)}
installed_version: {type: str}
installed_target: {type: str}
staged: {type: bool, description: the staged medium is the controller's and passes sha256sum -c}
staged_problems: {type: list, description: why it is not}
medium_version: {type: str}
drift: {type: list, description: the lines of setup verify}
plan: {type: list, description: "steps: stage, install, relocate, upgrade, repair, uninstall, unstage"}
kept: {type: list, description: files of the administrator's that stay (kept as NAME.save)}
"""

import hashlib
import os
import signal
import stat
import subprocess

from ansible.module_utils.basic import AnsibleModule

MANIFEST = "/var/lib/opzz/manifest"
STANDARD_LOCATION = "/usr/Orvan/opzz"
INSTALLER_LOG = "/tmp/setup.log"

# The installer's exit statuses (setup --help).
EXIT_NAMES = {
    1: "a command that must succeed failed",
    2: "wrong command line",
    3: "not enough disk space",
    4: "medium incomplete or damaged",
    5: "not run by root",
    6: "stopped at a question",
    7: "a system command is missing",
    8: "installed, but logged commands failed",
    9: "unsafe directory",
    10: "untrusted or unsigned medium",
    11: "another run is busy, or recovery failed",
    12: "the installation differs from its manifest",
}


def unescape(text):
    """A manifest field: backslash as \\\\, other bytes up to blank as \\0ooo."""
    out, i = bytearray(), 0
    raw = text.encode("utf-8", "surrogateescape")
    while i < len(raw):
        if raw[i:i + 2] == b"\\\\":
            out.append(0x5C)
            i += 2
        elif raw[i:i + 2] == b"\\0" and i + 5 <= len(raw):
            out.append(int(raw[i + 2:i + 5], 8))
            i += 5
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "surrogateescape")


def manifest_headers():
    """The version, target and app headers of the manifest; None when there is none."""
    try:
        with open(MANIFEST, "r", encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    if not lines or lines[0] != "# opzz manifest 1":
        return None
    headers = {}
    for line in lines:
        if not line.startswith("# "):
            continue
        key, _, value = line[2:].partition(" ")
        if key in ("version", "target", "app"):
            headers[key] = unescape(value)
    return headers


def run(argv, cwd=None):
    """rc, standard output, standard error of a command (rc < 0: killed by that signal)."""
    try:
        p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           check=False)
    except OSError as e:
        return 127, "", str(e)
    return (p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def file_sum(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_text(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


class Host:
    """What the host holds: the installation, the staged medium, and the drift."""

    def __init__(self, p):
        self.p = p
        self.medium = os.path.join(p["cache_dir"], "medium")
        self.mark = os.path.join(p["cache_dir"], "medium.SHA256SUMS")
        headers = manifest_headers()
        self.installed = headers is not None or os.path.isdir(STANDARD_LOCATION)
        self.version = (headers or {}).get("version", "")
        self.target = (headers or {}).get("target", "")
        self.app = (headers or {}).get("app", "")
        self.staged, self.problems = self.check_staged()
        self.setup_damaged = any(l.startswith("setup:") or l.startswith("sha256sum: setup:")
                                 for l in self.problems)
        self.medium_version = self.staged_version() if self.staged else p["medium_version"]
        # The staged installer compares the installation with its manifest when it is
        # itself intact, whatever else of the staged medium is not.
        self.drift, self.drift_checked = [], False
        if self.installed and not self.setup_damaged and p["state"] != "absent" and \
                os.path.isfile(os.path.join(self.medium, "setup")):
            self.check_drift()

    def check_staged(self):
        """Whether the staged medium is the controller's and intact, and the reasons if not.
        Notes the files that are (staged_ok: name -> checksum), so that only the others
        travel when the medium is staged again."""
        self.staged_ok = {}
        sums = read_text(os.path.join(self.medium, "SHA256SUMS"))
        if sums is None:
            return False, ["no staged medium"] if not os.path.isdir(self.medium) else ["no SHA256SUMS"]
        problems = []
        wanted = self.p["wanted"].strip()
        have = (read_text(self.mark) or "").strip() if self.p["archive"] else sums.strip()
        if self.p["medium_given"] and wanted != have:
            problems.append("staged from another medium")
        rc, out, err = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=self.medium)
        listed = {}
        for line in sums.splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2:
                listed[parts[1].lstrip("*")] = parts[0]
        for line in out.splitlines():
            name, _, verdict = line.rpartition(": ")
            if verdict == "OK" and name in listed:
                self.staged_ok[name] = listed[name]
        for name in os.listdir(self.medium):
            path = os.path.join(self.medium, name)
            if name not in listed and os.path.isfile(path) and not os.path.islink(path):
                self.staged_ok[name] = file_sum(path)
        if rc != 0:
            problems += [l for l in (out + err).splitlines()
                         if l.strip() and not l.endswith(": OK") and not l.startswith("sha256sum: WARNING:")] \
                or ["sha256sum -c failed"]
        return not problems, problems

    def staged_version(self):
        version = (read_text(os.path.join(self.medium, "version")) or "").strip()
        if version:
            return version.splitlines()[0].strip()
        rc, out, _ = run([os.path.join(self.medium, "setup"), "--version"], cwd=self.medium)
        return out.split()[-1] if rc == 0 and out.split() else ""

    def check_drift(self):
        rc, out, _ = run([os.path.join(self.medium, "setup"), "verify"], cwd=self.medium)
        if rc in (0, 12):
            self.drift, self.drift_checked = [l for l in out.splitlines() if l.strip()], True

    def plan(self):
        """The steps a run takes, in order."""
        p, steps = self.p, []
        if p["state"] == "absent":
            if self.installed:
                if not self.staged and p["medium_given"]:
                    steps.append("stage")
                steps.append("uninstall")
            if os.path.lexists(p["cache_dir"]):
                steps.append("unstage")
            return steps
        if not self.staged:
            steps.append("stage")
        if not self.installed:
            steps.append("install")
        elif self.target and self.target != p["target"]:
            steps.append("relocate")
        elif p["state"] == "latest" and self.medium_version != self.version:
            # Unknown until staged (an archive, a medium without a version file): the run
            # decides then.
            steps.append("upgrade")
        elif self.drift and p["repair"]:
            steps.append("repair")
        return steps

    def describe(self):
        """The host's state as lines, for a diff of what a run changes."""
        lines = []
        if self.installed:
            lines.append("installed: opzz %s in %s" % (self.version or "(version unknown)",
                                                      self.app or STANDARD_LOCATION))
        else:
            lines.append("installed: nothing")
        if self.staged:
            lines.append("staged medium: %s" % (self.medium_version or "(version unknown)"))
        else:
            lines += ["staged medium: %s" % l for l in self.problems]
        return lines + self.drift

    def expected(self, steps):
        """The state lines after the steps."""
        p = self.p
        if p["state"] == "absent":
            return ["installed: nothing", "staged medium: none"]
        version = self.medium_version if set(steps) & {"install", "relocate", "upgrade"} else self.version
        app = "%s/Orvan/opzz" % p["target"].rstrip("/") if "install" in steps or "relocate" in steps \
            else (self.app or STANDARD_LOCATION)
        lines = ["installed: opzz %s in %s" % (version or "(the medium's version)", app),
                 "staged medium: %s" % (self.medium_version or "the controller's")]
        return lines + (self.drift if self.drift and not p["repair"] else [])


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def failure(what, rc, out, err):
    """The installer's status with its meaning, or the signal that ended it, and its last
    error line."""
    lines = [l for l in err.splitlines() if l.strip()] or [l for l in out.splitlines() if l.strip()]
    last = lines[-1] if lines else "no error line"
    if rc < 0:
        return "%s ended by signal %d (%s): %s" % (what, -rc, signal_name(-rc), last)
    if rc in EXIT_NAMES:
        meaning = EXIT_NAMES[rc]
    elif rc > 128:
        meaning = "ended by signal %d (%s)" % (rc - 128, signal_name(rc - 128))
    else:
        meaning = "unknown status"
    return "%s ended with status %d (%s): %s" % (what, rc, meaning, last)


def safe_members(names):
    for name in names:
        if name.startswith("/") or ".." in name.split("/"):
            raise ValueError("the archive holds %s, outside its directory" % name)


def unpack(host):
    """The staged archive becomes the staged medium."""
    import shutil  # only the runs that change the host need these
    import tarfile
    import zipfile
    archive = os.path.join(host.p["cache_dir"], "medium.archive")
    shutil.rmtree(host.medium, ignore_errors=True)
    os.makedirs(host.medium, mode=0o755)
    if zipfile.is_zipfile(archive):
        with zipfile.ZipFile(archive) as z:
            safe_members(z.namelist())
            z.extractall(host.medium)
    else:
        with tarfile.open(archive, "r:*") as t:
            members = [m for m in t.getmembers() if m.isfile() or m.isdir()]
            safe_members([m.name for m in members])
            t.extractall(host.medium, members=members)
    with open(host.mark, "w", encoding="utf-8") as f:
        f.write(host.p["wanted"])


def tidy_medium(host):
    """Removes what an earlier medium left in the staged directory: every file SHA256SUMS
    does not name."""
    listed = {"SHA256SUMS", "SHA256SUMS.sig"}
    for line in (read_text(os.path.join(host.medium, "SHA256SUMS")) or "").splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            listed.add(parts[1].lstrip("*"))
    for name in os.listdir(host.medium):
        path = os.path.join(host.medium, name)
        if name not in listed and os.path.isfile(path) and not os.path.islink(path):
            os.unlink(path)


def setup_argv(host, step):
    p, setup = host.p, os.path.join(host.medium, "setup")
    if step == "uninstall":
        return [setup, "uninstall", "--yes"]
    operands = [p["work_area"], p["target"]] if p["work_area"] else ["install", p["target"]]
    return [setup, "--yes"] + p["setup_options"] + operands


def set_aside(host):
    """Before a repair: each file whose content differs from the manifest is the
    administrator's; it is kept as NAME.save, and the installer writes the package's again."""
    kept = []
    for line in host.drift:
        flags, _, path = line.partition(" ")
        path = unescape(path.strip())
        if len(flags) == 9 and flags[2] == "5" and os.path.isfile(path) and not os.path.islink(path):
            os.replace(path, path + ".save")
            kept.append(path + ".save")
    return kept


def kept_by_uninstall(out):
    """The files the uninstall kept because they changed since installation."""
    kept = []
    for line in out.splitlines():
        for head in ("changed since installation, kept as ", "changed since installation, kept: "):
            if line.startswith(head):
                kept.append(unescape(line[len(head):]))
    return kept


def remove_installer_log():
    try:
        if stat.S_ISREG(os.lstat(INSTALLER_LOG).st_mode):
            os.unlink(INSTALLER_LOG)
    except OSError:
        pass


def place(host, incoming):
    """Moves the files the controller sent into the staged medium (the archive and the
    keyring beside it), each with its mode. True when a file of the medium was among them."""
    medium_files = False
    os.makedirs(host.medium, mode=0o755, exist_ok=True)
    for name, (path, mode) in sorted(incoming.items()):
        if name in ("medium.archive", "keyring.gpg"):
            dest = os.path.join(host.p["cache_dir"], name)
        else:
            dest = os.path.join(host.medium, os.path.basename(name))
        medium_files = medium_files or name != "keyring.gpg"
        if name == "medium.archive" and os.path.lexists(host.mark):
            os.unlink(host.mark)  # the mark names the archive the medium was unpacked from
        os.chmod(path, int(mode) & 0o7777 if name != "keyring.gpg" else 0o644)
        os.replace(path, dest)
    return medium_files


def apply(module, p):
    import shutil
    result = {"changed": False, "kept": [], "warnings": []}
    host = Host(p)
    staged = place(host, p["incoming"])
    if p["archive"] and p["medium_given"] and (staged or not host.staged):
        unpack(host)
    elif p["medium_given"] and os.path.isdir(host.medium):
        tidy_medium(host)
    # A medium without SHA256SUMS is sent whole on every run: that is no change of its own.
    result["changed"] = staged and bool(p["wanted"].strip())
    host = Host(p)
    steps = [s for s in host.plan() if s != "stage"]
    if host.setup_damaged and steps and steps != ["unstage"]:
        module.fail_json(msg="the medium's installer is damaged: sha256sum -c: " + "; ".join(host.problems),
                         **result)
    for step in steps:
        if step == "unstage":
            shutil.rmtree(p["cache_dir"], ignore_errors=True)
            result["changed"] = True
            continue
        if step == "repair":
            result["kept"] += set_aside(host)
        rc, out, err = run(setup_argv(host, step), cwd=host.medium)
        result.update(rc=rc, stdout=out, stderr=err)
        if step == "uninstall" and rc == 0:
            result["kept"] += kept_by_uninstall(out)
            remove_installer_log()
        result["changed"] = result["changed"] or rc in (0, 8) or bool(result["kept"])
        if rc != 0:
            module.fail_json(msg=failure("setup", rc, out, err), **result)
    if "repair" in steps:
        after = Host(p)
        if after.drift:
            module.fail_json(msg="setup verify still finds differences after the repair: " +
                             "; ".join(after.drift), **result)
    for path in result["kept"]:
        result["warnings"].append("%s: kept, changed since installation: %s" % (p["host"], path))
    result["plan"] = steps
    module.exit_json(**result)


def inspect(module, p):
    if p["state"] != "absent" and not p["medium_given"]:
        module.fail_json(msg="opzz_state must be present, latest or absent; present and latest need opzz_medium")
    host = Host(p)
    steps = host.plan()
    result = {
        "changed": module.check_mode and bool(steps),
        "installed": host.installed,
        "installed_version": host.version,
        "installed_target": host.target,
        "staged": host.staged,
        "staged_problems": host.problems,
        "medium_version": host.medium_version,
        "drift": host.drift,
        "plan": steps,
        "staged_ok": host.staged_ok,
        "warnings": [],
    }
    if p["state"] == "absent" and "uninstall" in steps and not host.staged and not p["medium_given"]:
        why = "no medium is staged on this host" if not os.path.isdir(host.medium) else \
            "the staged medium is damaged (%s)" % "; ".join(host.problems)
        module.fail_json(msg=why + "; set opzz_medium to uninstall", **result)
    if host.drift and not p["repair"]:
        result["warnings"].append("%s: setup verify: the installation differs from its manifest, left "
                                  "so (opzz_repair is false): %s" % (p["host"], "; ".join(host.drift)))
    if module._diff and steps:
        result["diff"] = {"before_header": "host", "after_header": "host after the run",
                          "before": "\n".join(host.describe()) + "\n",
                          "after": "\n".join(host.expected(steps)) + "\n"}
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            action=dict(type="str", default="inspect", choices=["inspect", "apply"]),
            state=dict(type="str", default="present", choices=["present", "latest", "absent"]),
            wanted=dict(type="str", default=""),
            medium_given=dict(type="bool", default=False),
            medium_version=dict(type="str", default=""),
            archive=dict(type="bool", default=False),
            cache_dir=dict(type="path", default="/var/cache/opzz"),
            target=dict(type="str", default="/usr"),
            work_area=dict(type="str", default=""),
            setup_options=dict(type="list", elements="str", default=[]),
            repair=dict(type="bool", default=True),
            incoming=dict(type="dict", default={}),
            host=dict(type="str", default=""),
            # Taken by the role's action plugin on the controller.
            medium=dict(type="str", default=""),
            keyring=dict(type="str", default=""),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if p["action"] == "inspect":
        inspect(module, p)
    elif module.check_mode:
        module.exit_json(changed=False, skipped=True)
    else:
        apply(module, p)


if __name__ == "__main__":
    main()
