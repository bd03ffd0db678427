"""Length-prefixed JSON frames on the worker's standard streams.

A frame is a 4-byte little-endian length followed by that many bytes of
UTF-8 JSON. Requests are at most 1 MiB ("score") or 4 KiB (anything else);
replies are written compactly and kept within the host's reply limits.
"""

import json
import struct

PROTOCOL_VERSION = 2
SCORE_REQUEST_LIMIT = 1048576
OTHER_REQUEST_LIMIT = 4096
SCORES_REPLY_LIMIT = 65536
OTHER_REPLY_LIMIT = 4096


class ProtocolError(Exception):
    """A request frame that cannot be understood."""


def _read_exact(stream, size):
    chunks = []
    while size > 0:
        chunk = stream.read(size)
        if not chunk:
            return None
        chunks.append(chunk)
        size -= len(chunk)
    return b"".join(chunks)


def read_request(stream):
    """The next request envelope as a dict, or None at the end of input."""
    prefix = _read_exact(stream, 4)
    if prefix is None:
        return None
    (length,) = struct.unpack("<I", prefix)
    if length == 0 or length > SCORE_REQUEST_LIMIT:
        raise ProtocolError("frame length out of range")
    payload = _read_exact(stream, length)
    if payload is None:
        return None
    try:
        envelope = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise ProtocolError("frame is not JSON") from error
    if not isinstance(envelope, dict) or set(envelope) != {
            "protocol_version", "request_id", "op", "body"}:
        raise ProtocolError("not an envelope")
    if envelope["protocol_version"] != PROTOCOL_VERSION:
        raise ProtocolError("unknown protocol version")
    request_id = envelope["request_id"]
    if not isinstance(request_id, int) or isinstance(request_id, bool) or request_id < 0:
        raise ProtocolError("bad request id")
    op = envelope["op"]
    limit = SCORE_REQUEST_LIMIT if op == "score" else OTHER_REQUEST_LIMIT
    if length > limit or not isinstance(envelope["body"], dict):
        raise ProtocolError("bad request")
    return envelope


def write_reply(stream, request_id, op, body):
    """Writes one reply frame; ValueError when it would exceed its limit."""
    envelope = {
        "protocol_version": PROTOCOL_VERSION,
        "request_id": request_id,
        "op": op,
        "body": body,
    }
    payload = json.dumps(envelope, separators=(",", ":"), ensure_ascii=False,
                         allow_nan=False).encode("utf-8")
    limit = SCORES_REPLY_LIMIT if op == "scores" else OTHER_REPLY_LIMIT
    if len(payload) > limit:
        raise ValueError("reply too large")
    _write_all(stream, struct.pack("<I", len(payload)) + payload)


def _write_all(stream, data):
    # Under -u standard output is a raw file: one write may take only part.
    view = memoryview(data)
    while view:
        written = stream.write(view)
        if written is None:
            continue
        view = view[written:]
    stream.flush()


def ready(stream, request_id, phase):
    write_reply(stream, request_id, "ready", {"phase": phase})


def error(stream, request_id, code):
    write_reply(stream, request_id, "error", {"code": code})
