"""A scorer worker that misbehaves on request, for the host's tests.

The load behaviour is read from the file "fake-mode" in the bundle named by
the load request's config; the score behaviour is the request's query
(see SCORE_MODES). Anything else behaves like a correct worker, with
score 1 / (position + 1) for each group.
"""

import json
import os
import struct
import sys
import time

stdin = sys.stdin.buffer
stdout = sys.stdout.buffer


def read_exact(size):
    data = b""
    while len(data) < size:
        chunk = stdin.read(size - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def read_request():
    (length,) = struct.unpack("<I", read_exact(4))
    return json.loads(read_exact(length))


def write_all(data):
    view = memoryview(data)
    while view:
        view = view[stdout.write(view) or 0:]
    stdout.flush()


def raw(payload):
    write_all(struct.pack("<I", len(payload)) + payload)


def reply(request_id, op, body, version=2, pad=0, extra=None):
    envelope = {"protocol_version": version, "request_id": request_id, "op": op, "body": body}
    if extra:
        envelope.update(extra)
    text = json.dumps(envelope)
    raw((text + " " * max(0, pad - len(text))).encode())


def hang():
    while True:
        time.sleep(60)


def good_scores(request_id, body, revision=None, schema=1, order=None, diagnostics=None, pad=0):
    groups = body["groups"]
    entries = [[g["id"], 1.0 / (i + 1)] for i, g in enumerate(groups)]
    if order == "reverse":
        entries.reverse()
    diag = {"outside_training_group_counts": False, "cross_window_context_unqualified": True}
    if diagnostics:
        diag.update(diagnostics)
    reply(request_id, "scores", {
        "response": {
            "schema_version": schema,
            "model_revision": revision if revision is not None else body["model_revision"],
            "scores": entries,
        },
        "diagnostics": diag,
    }, pad=pad)


def load_mode(config):
    try:
        with open(os.path.join(config["bundle"], "fake-mode")) as handle:
            return handle.read().strip()
    except OSError:
        return "normal"


def on_load(request_id, body, mode):
    warm = body["warmup"]
    if mode == "env":
        with open(os.path.join(body["config"]["bundle"], "seen.json"), "w") as handle:
            json.dump({"env": dict(os.environ), "argv": sys.argv[1:], "cwd": os.getcwd()}, handle)
    if mode == "hang-load":
        hang()
    if mode == "exit-load":
        sys.exit(3)
    if mode == "wrong-id":
        return reply(request_id + 1, "ready", {"phase": "loaded" if warm else "initialized"})
    if mode == "zero-length":
        return raw(b"")
    if mode == "oversize":
        stdout.write(struct.pack("<I", 65537))
        stdout.flush()
        return hang()
    if mode == "garbage":
        return raw(b"this is not json")
    if mode == "short":
        stdout.write(struct.pack("<I", 100) + b"{}")
        stdout.flush()
        sys.exit(0)
    if mode == "swapped-phase":
        return reply(request_id, "ready", {"phase": "initialized" if warm else "loaded"})
    if mode == "stderr-flood":
        sys.stderr.write("x" * (1 << 20))
        sys.stderr.flush()
    if mode == "ignore-stdin":
        hang()
    reply(request_id, "ready", {"phase": "loaded" if warm else "initialized"})


def on_score(request_id, body):
    query = body["query"]
    if query == "hang-first":
        hang()
    if query == "direct-scores":
        return good_scores(request_id, body)
    if query == "exit":
        sys.exit(4)
    reply(request_id, "ready", {"phase": "admitted"})
    reply(request_id, "ready", {"phase": "loaded"})
    if query == "hang-scores":
        hang()
    if query.startswith("sleep:"):
        time.sleep(int(query[6:]) / 1000.0)
    if query.startswith("error:"):
        return reply(request_id, "error", {"code": query[6:]})
    if query == "error-extra-key":
        return reply(request_id, "error", {"code": "failure", "detail": "x"})
    if query == "reorder":
        return good_scores(request_id, body, order="reverse")
    if query == "schema-2":
        return good_scores(request_id, body, schema=2)
    if query == "upper-revision":
        return good_scores(request_id, body, revision=body["model_revision"].upper())
    if query == "extra-diagnostic":
        return good_scores(request_id, body, diagnostics={"extra": True})
    if query == "fifth-key":
        return reply(request_id, "ready", {"phase": "x"}, extra={"extra": 1})
    if query == "old-id":
        return reply(request_id - 1, "ready", {"phase": "x"})
    if query == "huge-number":
        text = json.dumps({"protocol_version": 2, "request_id": request_id, "op": "scores",
                           "body": {"response": {"schema_version": 1,
                                                 "model_revision": body["model_revision"],
                                                 "scores": [[g["id"], 0.5] for g in body["groups"]]},
                                    "diagnostics": {"outside_training_group_counts": False,
                                                    "cross_window_context_unqualified": False}}})
        return raw(text.replace("0.5", "1e999").encode())
    if query == "large-scores":
        return good_scores(request_id, body, pad=60000)
    if query == "large-ready":
        return reply(request_id, "ready", {"phase": "x" * 4100})
    good_scores(request_id, body)


def main():
    mode = "normal"
    while True:
        request = read_request()
        op = request["op"]
        if op == "load":
            mode = load_mode(request["body"]["config"])
            on_load(request["request_id"], request["body"], mode)
        elif op == "score":
            on_score(request["request_id"], request["body"])
        elif op == "close":
            if mode == "linger":
                hang()
            sys.exit(0)


main()
