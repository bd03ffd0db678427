"""The worker loop: answers "load", "score" and "close" requests.

Reply sequences: "load" gets "ready" with phase "loaded" (warm-up) or
"initialized"; "score" gets "ready" "admitted", "ready" "loaded" (after
loading the model if needed), then "scores"; "close" ends the process.
Problems are answered with "error" code "failure", or "selection_limit"
for a request larger than the model accepts. The worker never writes
anything but frames to standard output.
"""

import math

from . import ettin, integrity, protocol

_CONFIG_KEYS = (
    "python_executable", "python_sha256", "runtime_source", "runtime_source_sha256",
    "runtime_version", "bundle", "manifest_sha256", "revision", "device", "precision",
    "approved_by", "scratch_root", "startup_timeout_ms", "inference_timeout_ms",
    "cleanup_timeout_ms",
)


class _State:
    def __init__(self):
        self.config = None
        self.model = None

    def configure(self, config):
        if not isinstance(config, dict) or tuple(config) != _CONFIG_KEYS:
            raise ValueError("config is not an approval")
        if config["device"] != "cpu" and config["device"] != "cuda:0":
            raise ValueError("unknown device")
        self.config = config

    def load_model(self):
        if self.model is not None:
            return
        bundle = self.config["bundle"]
        manifest = integrity.load_manifest(bundle, self.config["manifest_sha256"],
                                           self.config["revision"])
        self.model = ettin.Model.from_bytes(integrity.read_model(bundle, manifest))


def _load(state, stream, request_id, body):
    if set(body) != {"config", "warmup"} or not isinstance(body["warmup"], bool):
        raise ValueError("bad load body")
    state.configure(body["config"])
    if body["warmup"]:
        state.load_model()
        protocol.ready(stream, request_id, "loaded")
    else:
        protocol.ready(stream, request_id, "initialized")


def _score(state, stream, request_id, body):
    if state.config is None:
        raise ValueError("score before load")
    if set(body) != {"schema_version", "model_revision", "query", "groups"}:
        raise ValueError("bad score body")
    if body["schema_version"] != 1 or body["model_revision"] != state.config["revision"]:
        raise ValueError("score request for another model")
    query = body["query"]
    groups = body["groups"]
    if not isinstance(query, str) or not isinstance(groups, list) or not groups:
        raise ValueError("bad score body")
    for group in groups:
        if (not isinstance(group, dict) or set(group) != {"id", "text"}
                or not isinstance(group["id"], str) or not isinstance(group["text"], str)):
            raise ValueError("bad group")
    protocol.ready(stream, request_id, "admitted")
    state.load_model()
    protocol.ready(stream, request_id, "loaded")
    if len(groups) > state.model.max_groups:
        protocol.error(stream, request_id, "selection_limit")
        return
    scores, outside, cross_window = state.model.score(query, [g["text"] for g in groups])
    if not all(math.isfinite(s) for s in scores):
        raise ValueError("non-finite score")
    body = {
        "response": {
            "schema_version": 1,
            "model_revision": state.config["revision"],
            "scores": [[g["id"], s] for g, s in zip(groups, scores)],
        },
        "diagnostics": {
            "outside_training_group_counts": outside,
            "cross_window_context_unqualified": cross_window,
        },
    }
    try:
        protocol.write_reply(stream, request_id, "scores", body)
    except ValueError:
        protocol.error(stream, request_id, "selection_limit")


def serve(input_stream, output_stream):
    state = _State()
    while True:
        try:
            request = protocol.read_request(input_stream)
        except protocol.ProtocolError:
            return 1
        if request is None:
            return 0
        request_id = request["request_id"]
        op = request["op"]
        if op == "close":
            return 0
        try:
            if op == "load":
                _load(state, output_stream, request_id, request["body"])
            elif op == "score":
                _score(state, output_stream, request_id, request["body"])
            else:
                protocol.error(output_stream, request_id, "failure")
        except (ValueError, KeyError, TypeError, OSError, integrity.IntegrityError,
                ettin.ModelError):
            protocol.error(output_stream, request_id, "failure")
