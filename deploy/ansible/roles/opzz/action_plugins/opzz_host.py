# -*- coding: utf-8 -*-
# The role's one task on the controller: the look at the host (the opzz_host module), and
# when it finds work, the files the host lacks of the medium and the work itself, in the
# same task. A host that is as wanted costs one module run.

import hashlib
import os

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


def read(path):
    try:
        with open(path, "rb") as f:
            return to_text(f.read(), errors="surrogate_or_strict")
    except OSError:
        return None


def sums_of(text):
    """name -> SHA-256 of a sha256sum file."""
    sums = {}
    for line in (text or "").splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            sums[parts[1].lstrip("*")] = parts[0]
    return sums


def file_sum(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Medium:
    """The medium on the controller: what the staged copy must match, and its version."""

    def __init__(self, path):
        self.path = path
        self.given = bool(path)
        self.archive = self.given and not os.path.isdir(path)
        self.wanted, self.version, self.files = "", "", []
        if not self.given:
            return
        if self.archive:
            self.wanted = "archive sha256 " + file_sum(path)
            return
        sums = read(os.path.join(path, "SHA256SUMS"))
        self.wanted = sums or ""
        self.version = ((read(os.path.join(path, "version")) or "").strip().splitlines() or [""])[0].strip()
        self.files = sorted(n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n)))

    def missing_on(self, staged_ok):
        """The files the host lacks: those not staged with the same checksum (the host tells
        staged_ok: the files that passed sha256sum -c, and the checksums of the others)."""
        sums = sums_of(self.wanted)
        return [n for n in self.files
                if staged_ok.get(n) != (sums.get(n) or file_sum(os.path.join(self.path, n)))]


class ActionModule(ActionBase):
    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        medium_arg = args.pop("medium", "") or ""
        keyring_arg = args.pop("keyring", "") or ""
        try:
            medium = Medium(self._find_needle("files", medium_arg) if medium_arg else "")
            keyring = self._find_needle("files", keyring_arg) if keyring_arg else ""
        except Exception as e:
            raise AnsibleActionFail(to_text(e))
        common = dict(args, wanted=medium.wanted, medium_given=medium.given,
                      medium_version=medium.version, archive=medium.archive,
                      host=task_vars.get("inventory_hostname", ""))
        look = self._execute_module("opzz_host", module_args=dict(common, action="inspect"),
                                    task_vars=task_vars)
        if look.get("failed") or self._task.check_mode or not look.get("plan"):
            result.update(look)
            return result
        try:
            incoming = self._send(medium, keyring, look)
            work = self._execute_module("opzz_host", task_vars=task_vars,
                                        module_args=dict(common, action="apply", incoming=incoming))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        # The work's result, and the look that led to it.
        result.update(work)
        result["warnings"] = look.get("warnings", []) + work.get("warnings", [])
        result["opzz_look"] = {k: v for k, v in look.items() if k not in ("invocation", "warnings", "changed")}
        return result

    def _send(self, medium, keyring, look):
        """Puts what the host lacks in a temporary directory of the host: the medium's files
        (or the archive) when staging, and the keyring. Returns {name: [path, mode]}."""
        names = []
        if "stage" in look["plan"] and medium.given:
            if medium.archive:
                names.append(("medium.archive", medium.path))
            else:
                for n in medium.missing_on(look.get("staged_ok", {})):
                    names.append((n, os.path.join(medium.path, n)))
        if keyring and self._task.args.get("state") != "absent":
            names.append(("keyring.gpg", keyring))
        if not names:
            return {}
        tmp = self._connection._shell.tmpdir or self._make_tmp_path()
        sent = {}
        for name, local in names:
            remote = self._connection._shell.join_path(tmp, "in-" + name)
            self._transfer_file(local, remote)
            sent[name] = [remote, os.stat(local).st_mode & 0o7777]
        self._fixup_perms2([tmp] + [p for p, _ in sent.values()], execute=False)
        return sent
