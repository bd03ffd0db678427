"""Provisions a reference bundle and an approval file that pins it.

    python3 -I -S -B provision.py --bundle DIR --scratch DIR --approval FILE
        [--runtime-source DIR] [--python PATH] [--approved-by NAME]
        [--startup-timeout-ms N] [--inference-timeout-ms N] [--cleanup-timeout-ms N]

Writes an ettin-lexical-1 model and its "ettin-manifest.json" into the
bundle directory (created if missing), then an approval that pins the
interpreter (resolved to its real path), the runtime source digest of the
runtime directory (this file's own directory by default), the manifest
digest and the model revision. The scratch directory is created if
missing. Standard library only; run it with -B so that it leaves no
bytecode in the runtime directory.
"""

import argparse
import hashlib
import importlib.util
import json
import os
import sys

if __package__:
    from . import ettin, integrity
else:
    def _sibling(name):
        here = os.path.dirname(os.path.realpath(__file__))
        spec = importlib.util.spec_from_file_location(
            "kestrune_select_runtime_" + name, os.path.join(here, name + ".py"))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module

    ettin = _sibling("ettin")
    integrity = _sibling("integrity")

RUNTIME_VERSION = "0.1.0+reference"
MODEL_NAME = "lexical-model.json"
# The host's bounds on what it reads of the interpreter and the approval.
INTERPRETER_LIMIT = 64 * 1048576
APPROVAL_LIMIT = 16384
BUCKETS = 4096
COMMON_WORDS = (
    "a", "an", "and", "are", "as", "at", "be", "by", "for", "from", "has", "have", "in",
    "is", "it", "its", "of", "on", "or", "that", "the", "this", "to", "was", "were",
    "will", "with", "you", "your", "we", "our", "not", "but", "if", "so", "do", "does",
)


def _write(path, data):
    # The temporary name is made here, never opened through a link that
    # was left in its place, so nothing outside the target is written.
    temporary = path + ".tmp"
    try:
        os.unlink(temporary)
    except FileNotFoundError:
        pass
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    with os.fdopen(os.open(temporary, flags, 0o644), "wb") as handle:
        handle.write(data)
        handle.flush()
        os.fsync(handle.fileno())
    os.replace(temporary, path)


def model_document():
    weights = {}
    for word in COMMON_WORDS:
        weights[str(ettin.bucket_of(word, BUCKETS))] = 0.05
    return {
        "format": ettin.FORMAT,
        "buckets": BUCKETS,
        "k1": 1.2,
        "b": 0.75,
        "default_weight": 1.0,
        "weights": dict(sorted(weights.items(), key=lambda item: int(item[0]))),
        "window_tokens": 512,
        "training_group_counts": [1, 256],
        "max_groups": 512,
    }


def provision_bundle(bundle):
    """Writes the model and manifest; returns (manifest digest, revision)."""
    os.makedirs(bundle, exist_ok=True)
    model = json.dumps(model_document(), separators=(",", ":"), sort_keys=False).encode()
    revision = hashlib.sha256(model).hexdigest()
    ettin.Model.from_bytes(model)  # refuse to pin a model the worker would reject
    _write(os.path.join(bundle, MODEL_NAME), model)
    manifest = {
        "format": ettin.FORMAT,
        "revision": revision,
        "model": MODEL_NAME,
        "model_sha256": revision,
        "reference": "Kestrune reference runtime; not a neural Ettin encoder",
    }
    raw = json.dumps(manifest, indent=2).encode() + b"\n"
    _write(os.path.join(bundle, integrity.MANIFEST_NAME), raw)
    return hashlib.sha256(raw).hexdigest(), revision


def approval(args, manifest_sha256, revision):
    python = os.path.realpath(args.python)
    python_sha256 = integrity.sha256_hex(integrity.read_bounded(python, INTERPRETER_LIMIT))
    runtime_source = os.path.realpath(args.runtime_source)
    return {
        "python_executable": python,
        "python_sha256": python_sha256,
        "runtime_source": runtime_source,
        "runtime_source_sha256": integrity.runtime_source_digest(runtime_source),
        "runtime_version": RUNTIME_VERSION,
        "bundle": os.path.abspath(args.bundle),
        "manifest_sha256": manifest_sha256,
        "revision": revision,
        "device": "cpu",
        "precision": "fp32",
        "approved_by": args.approved_by,
        "scratch_root": os.path.abspath(args.scratch),
        "startup_timeout_ms": args.startup_timeout_ms,
        "inference_timeout_ms": args.inference_timeout_ms,
        "cleanup_timeout_ms": args.cleanup_timeout_ms,
    }


def approval_text(document):
    return (json.dumps(document, indent=2) + "\n").encode()


def main(argv):
    parser = argparse.ArgumentParser(description="Provision a reference scorer bundle.")
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--approval", required=True)
    parser.add_argument("--runtime-source", default=os.path.dirname(os.path.realpath(__file__)))
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--approved-by", default="kestrune reference provisioning")
    parser.add_argument("--startup-timeout-ms", type=int, default=30000)
    parser.add_argument("--inference-timeout-ms", type=int, default=10000)
    parser.add_argument("--cleanup-timeout-ms", type=int, default=500)
    args = parser.parse_args(argv)
    # The host refuses an approval outside these ranges; say so here, before
    # anything is written, rather than at the client's construction.
    for name, low, high in (("startup_timeout_ms", 1, 120000),
                            ("inference_timeout_ms", 1000, 30000),
                            ("cleanup_timeout_ms", 1, 1000)):
        if not low <= getattr(args, name) <= high:
            parser.error("--%s must be %d to %d" % (name.replace("_", "-"), low, high))
    if not args.approved_by.strip() or len(args.approved_by.encode()) > 256:
        parser.error("--approved-by must be a name of 1 to 256 bytes")
    # Everything the host checks in the approval is checked before anything
    # is written; the digests still to come have the length of these.
    try:
        placeholder = "0" * 64
        if len(approval_text(approval(args, placeholder, placeholder))) > APPROVAL_LIMIT:
            parser.error("the approval would be larger than %d bytes" % APPROVAL_LIMIT)
    except (OSError, integrity.IntegrityError) as error:
        parser.error(str(error))
    os.makedirs(args.scratch, exist_ok=True)
    manifest_sha256, revision = provision_bundle(args.bundle)
    _write(args.approval, approval_text(approval(args, manifest_sha256, revision)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
