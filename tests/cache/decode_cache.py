"""Decodes a result cache file with an independent MessagePack library.

Prints a JSON list with one object per file argument: "value" is the
decoded structure with the timestamp as [seconds, nanoseconds], "minimal"
tells whether re-packing the decoded value (the library always picks the
smallest forms) gives the same bytes.
"""
import json
import sys

import msgpack


def plain(obj):
    if isinstance(obj, msgpack.Timestamp):
        return [obj.seconds, obj.nanoseconds]
    if isinstance(obj, list):
        return [plain(x) for x in obj]
    if isinstance(obj, dict):
        return {k: plain(v) for k, v in obj.items()}
    return obj


def decode(path):
    with open(path, "rb") as f:
        raw = f.read()
    obj = msgpack.unpackb(raw, raw=False, timestamp=0, strict_map_key=True)
    again = msgpack.packb(obj, use_bin_type=True)
    return {"value": plain(obj), "minimal": again == raw}


def main():
    json.dump([decode(path) for path in sys.argv[1:]], sys.stdout)


if __name__ == "__main__":
    main()
