"""The reference "Ettin" model: a deterministic lexical relevance scorer.

This is not a neural encoder. It hashes lower-cased word tokens into a
fixed number of buckets and scores each group against the query with
BM25-style term weights: per-bucket weights from the model file (low for
common words), term frequency saturation k1 and length normalisation b
over the groups of one request. Scores are squashed into [0, 1). The same
bundle and input always give the same scores.

Model file (JSON, named by the manifest's "model"):
  format                 "ettin-lexical-1"
  buckets                number of hash buckets (a power of two)
  k1, b                  BM25 parameters
  default_weight         weight of a bucket without an entry in "weights"
  weights                {bucket index as a string: weight}
  window_tokens          tokens of query plus group one window holds
  training_group_counts  [low, high] group counts the model was tuned for
  max_groups             larger requests are refused ("selection_limit")
"""

import json
import math
import re
import zlib

FORMAT = "ettin-lexical-1"
_TOKEN = re.compile(r"\w+", re.UNICODE)


class ModelError(Exception):
    """A model file that is not a valid ettin-lexical-1 model."""


def tokens(text):
    return _TOKEN.findall(text.lower())


def bucket_of(token, buckets):
    return zlib.crc32(token.encode("utf-8")) & (buckets - 1)


def _number(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ModelError("%s is not a number" % name)
    if not (low <= value <= high) or not math.isfinite(value):
        raise ModelError("%s is out of range" % name)
    return value


class Model:
    def __init__(self, document):
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            raise ModelError("unknown model format")
        self.buckets = int(_number(document.get("buckets"), "buckets", 1, 1 << 24))
        if self.buckets & (self.buckets - 1):
            raise ModelError("buckets is not a power of two")
        self.k1 = float(_number(document.get("k1"), "k1", 0.0, 10.0))
        self.b = float(_number(document.get("b"), "b", 0.0, 1.0))
        self.default_weight = float(
            _number(document.get("default_weight"), "default_weight", 0.0, 100.0))
        weights = document.get("weights")
        if not isinstance(weights, dict):
            raise ModelError("weights is not an object")
        self.weights = {}
        for key, weight in weights.items():
            index = int(key)
            if not 0 <= index < self.buckets:
                raise ModelError("weight bucket out of range")
            self.weights[index] = float(_number(weight, "weight", 0.0, 100.0))
        self.window_tokens = int(_number(document.get("window_tokens"), "window_tokens", 1, 1 << 20))
        counts = document.get("training_group_counts")
        if not isinstance(counts, list) or len(counts) != 2:
            raise ModelError("training_group_counts is not a pair")
        self.training_low = int(_number(counts[0], "training low", 1, 1 << 20))
        self.training_high = int(_number(counts[1], "training high", self.training_low, 1 << 20))
        self.max_groups = int(_number(document.get("max_groups"), "max_groups", 1, 1 << 20))

    @classmethod
    def from_bytes(cls, raw):
        try:
            return cls(json.loads(raw.decode("utf-8")))
        except (UnicodeDecodeError, ValueError) as error:
            raise ModelError("model file is not JSON") from error

    def weight(self, bucket):
        return self.weights.get(bucket, self.default_weight)

    def score(self, query, texts):
        """One score per text, in order, plus the two diagnostics flags."""
        query_buckets = {bucket_of(t, self.buckets) for t in tokens(query)}
        query_length = len(tokens(query))
        bags = []
        lengths = []
        cross_window = False
        for text in texts:
            words = tokens(text)
            lengths.append(len(words))
            if query_length + len(words) > self.window_tokens:
                cross_window = True
            bag = {}
            for word in words:
                bucket = bucket_of(word, self.buckets)
                bag[bucket] = bag.get(bucket, 0) + 1
            bags.append(bag)
        average = (sum(lengths) / len(lengths)) if lengths else 0.0
        if average <= 0:
            average = 1.0
        scores = []
        for bag, length in zip(bags, lengths):
            total = 0.0
            norm = self.k1 * (1.0 - self.b + self.b * length / average)
            for bucket in query_buckets:
                frequency = bag.get(bucket, 0)
                if frequency:
                    total += self.weight(bucket) * frequency * (self.k1 + 1.0) / (frequency + norm)
            scores.append(total / (total + 1.0))
        outside = not (self.training_low <= len(texts) <= self.training_high)
        return scores, outside, cross_window
