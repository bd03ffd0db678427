"""Reference scorer runtime for Kestrune.

A stand-in for a real Ettin encoder runtime: it speaks the worker protocol
exactly, and ranks groups with a small deterministic lexical model (hashed
terms weighted BM25-style) loaded from a bundle that provision.py creates.
Standard library only.
"""

RUNTIME_VERSION = "0.1.0+reference"
