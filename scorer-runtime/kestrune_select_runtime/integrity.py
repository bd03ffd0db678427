"""Digests of the runtime source and of the model bundle.

The runtime source digest is SHA-256 over, for each of the seven files in
a fixed order, its name, a zero byte, its content and a zero byte, the same
digest the host checks before it starts a worker.
"""

import hashlib
import json
import os
import stat

RUNTIME_FILES = (
    "__init__.py",
    "__main__.py",
    "ettin.py",
    "integrity.py",
    "protocol.py",
    "provision.py",
    "worker.py",
)
MANIFEST_NAME = "ettin-manifest.json"
MANIFEST_LIMIT = 65536
RUNTIME_FILE_LIMIT = 262144
MODEL_LIMIT = 16 * 1048576


class IntegrityError(Exception):
    """An asset that does not match its pin."""


def read_bounded(path, limit):
    # Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(handle.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise IntegrityError("%s is not a regular file" % path)
        if info.st_size > limit:
            raise IntegrityError("%s is larger than %d bytes" % (path, limit))
        data = handle.read(limit + 1)
    if len(data) > limit:
        raise IntegrityError("%s is larger than %d bytes" % (path, limit))
    return data


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def runtime_source_digest(root):
    root = os.path.realpath(root)
    # The host refuses a runtime directory that holds anything else.
    for name in sorted(os.listdir(root)):
        if name not in RUNTIME_FILES and name != "__pycache__":
            raise IntegrityError("%s holds %s, which is not a runtime file" % (root, name))
    digest = hashlib.sha256()
    for name in RUNTIME_FILES:
        path = os.path.realpath(os.path.join(root, name))
        if os.path.dirname(path) != root and not path.startswith(root + os.sep):
            raise IntegrityError("%s leaves the runtime root" % name)
        digest.update(name.encode("utf-8") + b"\0")
        digest.update(read_bounded(path, RUNTIME_FILE_LIMIT) + b"\0")
    return digest.hexdigest()


def load_manifest(bundle, manifest_sha256, revision):
    """The bundle's manifest, checked against the approval's pins."""
    raw = read_bounded(os.path.join(bundle, MANIFEST_NAME), MANIFEST_LIMIT)
    if sha256_hex(raw) != manifest_sha256:
        raise IntegrityError("manifest digest differs")
    manifest = json.loads(raw.decode("utf-8"))
    if not isinstance(manifest, dict) or manifest.get("revision") != revision:
        raise IntegrityError("manifest revision differs")
    return manifest


def read_model(bundle, manifest):
    """The model file's bytes, checked against the manifest."""
    name = manifest.get("model")
    if not isinstance(name, str) or os.sep in name or name in ("", ".", ".."):
        raise IntegrityError("manifest names no model file")
    raw = read_bounded(os.path.join(bundle, name), MODEL_LIMIT)
    if sha256_hex(raw) != manifest.get("model_sha256"):
        raise IntegrityError("model digest differs")
    if sha256_hex(raw) != manifest.get("revision"):
        raise IntegrityError("model is not the pinned revision")
    return raw
