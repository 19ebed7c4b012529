#!/usr/bin/env python3
"""Writes the checksum pair into a LoROM image's internal header, in place.

The checksum is the 16-bit sum of every byte of the image (its size a power
of two), taken with the pair as $FFFF and $0000: any pair of a checksum and
its complement adds the same $1FE to the sum, so the sum does not depend on
the pair it is written into. The assembled demo cartridge is linked with that
placeholder pair and finished by this script.

Usage: tools/snes_checksum.py IMAGE   (exit 0 when written, 1 with a message)
"""
import sys

HEADER = 0x7FC0
COMPLEMENT = HEADER + 0x1C
CHECKSUM = HEADER + 0x1E


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 1
    path = sys.argv[1]
    with open(path, "rb") as source:
        image = bytearray(source.read())
    size = len(image)
    if size < 0x8000 or size & (size - 1):
        print(f"snes_checksum: {path}: {size} bytes is not a power of two of at least 32 KiB", file=sys.stderr)
        return 1
    image[COMPLEMENT:COMPLEMENT + 4] = b"\xff\xff\x00\x00"
    checksum = sum(image) & 0xFFFF
    image[COMPLEMENT:COMPLEMENT + 2] = (checksum ^ 0xFFFF).to_bytes(2, "little")
    image[CHECKSUM:CHECKSUM + 2] = checksum.to_bytes(2, "little")
    with open(path, "wb") as target:
        target.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
