#!/usr/bin/env python3
"""Writes the EMF+ records of every EMF file below FOLDER that has them into OUT, one seed a file:
the input form of fuzz_emfplus. A missing FOLDER gives no seeds, and the fuzzer starts empty."""
import pathlib
import struct
import sys

folder, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)
for path in sorted(folder.glob("**/*.emf")) if folder.is_dir() else []:
    data = path.read_bytes()
    records, offset = bytearray(), struct.unpack_from("<I", data, 4)[0] if len(data) >= 8 else 0
    while offset + 16 <= len(data):
        kind, size = struct.unpack_from("<II", data, offset)
        if size < 8:
            break
        if kind == 70 and data[offset + 12:offset + 16] == b"EMF+":
            length = struct.unpack_from("<I", data, offset + 8)[0]
            records += data[offset + 16:offset + 12 + length]
        offset += size
    if records:
        (out / (path.stem + ".emfplus")).write_bytes(bytes(records[:262144]))
