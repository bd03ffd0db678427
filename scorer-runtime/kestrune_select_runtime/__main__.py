"""Entry point: the host's bootstrap runs this module with "worker"."""

import sys

from . import worker


def main(argv):
    if argv[1:] != ["worker"]:
        sys.stderr.write("usage: kestrune_select_runtime worker\n")
        return 2
    return worker.serve(sys.stdin.buffer, sys.stdout.buffer)


sys.exit(main(sys.argv))
