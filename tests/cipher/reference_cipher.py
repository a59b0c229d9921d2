#!/usr/bin/env python3
"""Independent reference for DataCipher's cipher form, built only on zlib, hashlib and binascii.

    reference_cipher.py table                 prints the known-answer rows of tst_datacipher.cpp
    reference_cipher.py decipher KEY BASE64   deciphers a text form; prints the payload as hex,
                                              or "error N" with the cipher's last-error number

KEY is the 64-bit key as 16 hexadecimal digits, most significant first.
"""

import binascii
import hashlib
import struct
import sys
import zlib

AUTOMATIC, ALWAYS, NEVER = 0, 1, 2
NONE, CHECKSUM, HASH = 0, 1, 2


def q_compress(data):
    # qCompress: big-endian length of the input, then a zlib stream at level 9.
    # Qt gives four zero bytes for an empty input and writes no stream at all.
    if not data:
        return b"\0\0\0\0"
    return struct.pack(">I", len(data)) + zlib.compress(data, 9)


def crc16_iso3309(data):
    # CRC-16 of ISO 3309 (HDLC, "X.25"): reflected polynomial 0x1021, initial value and
    # final XOR 0xffff. Written bit by bit to stay independent of any table.
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def key_bytes(key):
    return [(key >> (8 * i)) & 0xFF for i in range(8)]


def encipher(key, first_byte, plain, compression=AUTOMATIC, protection=CHECKSUM, extra_flags=0):
    flags = 0
    payload = plain
    if compression != NEVER:
        compressed = q_compress(plain)
        if compression == ALWAYS or len(compressed) < len(plain):
            payload = compressed
            flags |= 1
    if protection == CHECKSUM:
        flags |= 2
        integrity = struct.pack(">H", crc16_iso3309(payload))
    elif protection == HASH:
        flags |= 4
        integrity = hashlib.sha1(payload).digest()
    else:
        integrity = b""
    body = bytes([first_byte]) + integrity + payload
    k = key_bytes(key)
    out = bytearray()
    previous = 0
    for i, byte in enumerate(body):
        previous = byte ^ k[i % 8] ^ previous
        out.append(previous)
    return bytes([3, flags | extra_flags]) + bytes(out)


def decipher(key, cipher):
    """Returns (payload, error) with error numbered as DataCipher's last error."""
    if len(cipher) < 3:
        return b"", None
    if cipher[0] != 3:
        return b"", 2
    flags, body = cipher[1], cipher[2:]
    k = key_bytes(key)
    plain = bytes(body[i] ^ (body[i - 1] if i else 0) ^ k[i % 8] for i in range(len(body)))[1:]
    if flags & 2:
        if len(plain) < 2 or struct.unpack(">H", plain[:2])[0] != crc16_iso3309(plain[2:]):
            return b"", 3
        payload = plain[2:]
    elif flags & 4:
        if len(plain) < 20 or plain[:20] != hashlib.sha1(plain[20:]).digest():
            return b"", 3
        payload = plain[20:]
    else:
        payload = plain
    if flags & 1:
        payload = zlib.decompress(payload[4:]) if len(payload) > 4 else b""
    return payload, 0


KEY_A = 0x0123456789ABCDEF
KEY_B = 0xF00DFACE5EEDBEEF
LONG_TEXT = ("Kundendaten des Beraters, Passwortfelder verschlüsselt. " * 4).encode()

# (row name, key, first byte, compression, protection, plain, extra flag bits)
VECTORS = [
    ("empty, checksum", 0x0807060504030201, 0x00, AUTOMATIC, CHECKSUM, b"", 0),
    ("short text, first byte 0", KEY_A, 0x00, AUTOMATIC, CHECKSUM, b"geheim", 0),
    ("short text, first byte 255", KEY_A, 0xFF, AUTOMATIC, CHECKSUM, b"geheim", 0),
    ("utf-8 text", KEY_B, 0x5C, AUTOMATIC, CHECKSUM, "Pässwört € 東京".encode(), 0),
    ("long text, compressed", KEY_A, 0xA5, AUTOMATIC, CHECKSUM, LONG_TEXT, 0),
    # qCompress gives exactly 16 bytes here: not shorter, so the text stays uncompressed.
    ("compressed as long as the text", KEY_B, 0x3C, AUTOMATIC, CHECKSUM, b"abababababababab", 0),
    ("long text, never compressed", KEY_B, 0x11, NEVER, CHECKSUM, LONG_TEXT, 0),
    ("short text, always compressed", KEY_A, 0x42, ALWAYS, CHECKSUM, b"abc", 0),
    ("empty, always compressed", KEY_A, 0x42, ALWAYS, CHECKSUM, b"", 0),
    ("hash", KEY_B, 0x07, AUTOMATIC, HASH, b"proxy-secret", 0),
    ("hash, compressed", KEY_B, 0x07, AUTOMATIC, HASH, LONG_TEXT, 0),
    ("no integrity value", KEY_A, 0x99, NEVER, NONE, b"plain body", 0),
    ("no integrity value, compressed", KEY_A, 0x99, ALWAYS, NONE, LONG_TEXT, 0),
    ("key zero", 0, 0x33, AUTOMATIC, CHECKSUM, b"key zero still chains", 0),
    ("key all ones", 0xFFFFFFFFFFFFFFFF, 0xC3, AUTOMATIC, CHECKSUM, b"all ones", 0),
    ("all byte values", KEY_B, 0x80, AUTOMATIC, CHECKSUM, bytes(range(256)), 0),
]

# Forms the cipher never writes but must read: both integrity flags (checked by the
# checksum alone, with the checksum layout) and an unknown flag bit.
READ_ONLY_VECTORS = [
    ("checksum and hash flags", KEY_A, 0x21, NEVER, CHECKSUM, b"checksum wins", 4),
    ("unknown flag bit", KEY_A, 0x21, AUTOMATIC, CHECKSUM, b"bit 3 is ignored", 8),
]


def c_literal(text):
    return "\n            ".join('"%s"' % text[i:i + 96] for i in range(0, len(text), 96)) or '""'


def print_rows(vectors, with_modes):
    for name, key, first, compression, protection, plain, extra in vectors:
        cipher = encipher(key, first, plain, compression, protection, extra)
        assert decipher(key, cipher) == (plain, 0)
        base64 = binascii.b2a_base64(cipher, newline=False).decode()
        print('    QTest::newRow("%s")' % name)
        if with_modes:
            print("        << Q_UINT64_C(0x%016x) << 0x%02x << %d << %d" % (key, first, compression, protection))
        else:
            print("        << Q_UINT64_C(0x%016x)" % key)
        print("        << QByteArray::fromHex(%s)" % c_literal(binascii.hexlify(plain).decode()))
        print("        << QByteArray::fromHex(%s)" % c_literal(binascii.hexlify(cipher).decode()))
        print("        << QStringLiteral(%s);" % c_literal(base64))


def main(argv):
    if argv[1:] == ["table"]:
        print("// knownAnswers_data()")
        print_rows(VECTORS, True)
        print("// readOnlyForms_data()")
        print_rows(READ_ONLY_VECTORS, False)
        return 0
    if len(argv) == 4 and argv[1] == "decipher":
        payload, error = decipher(int(argv[2], 16), binascii.a2b_base64(argv[3]))
        print(binascii.hexlify(payload).decode() if error == 0 else "error %s" % error)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
