"""A PNG reader and writer on python's zlib alone, independent of the program's own codec.

The reader accepts what a conforming encoder may produce for 8-bit RGBA or RGB (any filter per
row, any split of IDAT, ancillary chunks skipped) and checks every CRC, so a damaged file fails
here rather than comparing equal by accident.
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngError(ValueError):
    pass


class Image:
    """RGBA8 pixels, row-major from the top-left, alpha not premultiplied."""

    def __init__(self, width, height, data=None):
        self.width, self.height = width, height
        self.data = bytearray(data) if data is not None else bytearray(width * height * 4)
        if len(self.data) != width * height * 4:
            raise ValueError("pixel buffer size does not match width x height x 4")

    def get(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.data[i:i + 4])

    def set(self, x, y, rgba):
        i = (y * self.width + x) * 4
        self.data[i:i + 4] = bytes(rgba)

    def crop(self, x, y, w, h):
        out = Image(w, h)
        for row in range(h):
            s = ((y + row) * self.width + x) * 4
            out.data[row * w * 4:(row + 1) * w * 4] = self.data[s:s + w * 4]
        return out

    def paste(self, src, x, y):
        for row in range(src.height):
            d = ((y + row) * self.width + x) * 4
            self.data[d:d + src.width * 4] = src.data[row * src.width * 4:(row + 1) * src.width * 4]

    def __eq__(self, other):
        return (isinstance(other, Image) and self.width == other.width
                and self.height == other.height and self.data == other.data)

    def first_difference(self, other):
        """Describes where two images first differ, or None when they are equal."""
        if (self.width, self.height) != (other.width, other.height):
            return f"size {self.width}x{self.height} != {other.width}x{other.height}"
        for i in range(0, len(self.data), 4):
            if self.data[i:i + 4] != other.data[i:i + 4]:
                p = i // 4
                return (f"pixel ({p % self.width}, {p // self.width}): "
                        f"{tuple(self.data[i:i + 4])} != {tuple(other.data[i:i + 4])}")
        return None


def _chunks(blob):
    if blob[:8] != SIGNATURE:
        raise PngError("not a PNG signature")
    pos = 8
    while pos < len(blob):
        if pos + 8 > len(blob):
            raise PngError("truncated chunk header")
        length, ctype = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(blob):
            raise PngError(f"truncated {ctype!r} chunk")
        (crc,) = struct.unpack(">I", blob[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(ctype + body) != crc:
            raise PngError(f"bad CRC in {ctype!r} chunk")
        yield ctype, body
        pos += 12 + length


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(blob):
    """Decodes a non-interlaced 8-bit RGBA or RGB PNG into an Image (RGB gets alpha 255)."""
    header, idat, ended = None, bytearray(), False
    for ctype, body in _chunks(blob):
        if ctype == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif ctype == b"IDAT":
            idat += body
        elif ctype == b"IEND":
            ended = True
            break
        elif ctype[0] & 0x20 == 0 and ctype not in (b"PLTE",):
            raise PngError(f"unknown critical chunk {ctype!r}")
    if header is None or not ended:
        raise PngError("missing IHDR or IEND")
    width, height, depth, ctype_, comp, filt, interlace = header
    if depth != 8 or ctype_ not in (2, 6) or interlace != 0 or comp != 0 or filt != 0:
        raise PngError(f"unsupported PNG form: depth {depth}, colour type {ctype_}, interlace {interlace}")
    channels = 4 if ctype_ == 6 else 3
    stride = width * channels
    raw = zlib.decompress(bytes(idat))
    if len(raw) != height * (stride + 1):
        raise PngError(f"image data holds {len(raw)} bytes, expected {height * (stride + 1)}")
    out = bytearray(width * height * 4)
    prev = bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if ftype == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif ftype == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif ftype == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                upleft = prev[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        elif ftype != 0:
            raise PngError(f"bad filter type {ftype} in row {y}")
        if channels == 4:
            out[y * width * 4:(y + 1) * width * 4] = line
        else:
            for x in range(width):
                out[(y * width + x) * 4:(y * width + x) * 4 + 4] = line[x * 3:x * 3 + 3] + b"\xff"
        prev = line
    return Image(width, height, out)


def _chunk(ctype, body):
    return struct.pack(">I", len(body)) + ctype + body + struct.pack(">I", zlib.crc32(ctype + body))


def encode(img, level=6, rgb=False):
    """Encodes an Image as PNG (RGBA, or RGB dropping alpha when rgb is set), filter None."""
    channels = 3 if rgb else 4
    rows = bytearray()
    for y in range(img.height):
        rows.append(0)
        row = img.data[y * img.width * 4:(y + 1) * img.width * 4]
        if rgb:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows += row
    ihdr = struct.pack(">IIBBBBB", img.width, img.height, 8, 2 if rgb else 6, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", zlib.compress(bytes(rows), level))
            + _chunk(b"IEND", b""))
