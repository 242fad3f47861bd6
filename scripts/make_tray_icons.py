#!/usr/bin/env python3
"""Makes the tray's state icons from res/tavix.ico: the same picture with a large yellow badge holding
a dark "!" (attention: it must read at 16 px over the orange arrow) and in grey with a dark dot (stopped). Run again after the icon changes; the results are committed.

Only the bitmap entries of the icon are copied (the tray and the caption use the small sizes)."""
import pathlib
import struct

RES = pathlib.Path(__file__).resolve().parents[1] / "res"
YELLOW, DARK, BANG = (255, 214, 0), (90, 90, 90), (30, 30, 30)


def entries(data):
    _, _, count = struct.unpack_from("<HHH", data)
    for i in range(count):
        w, h, colors, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        if image[:4] == b"\x89PNG":
            continue
        yield bytearray(image)


def in_bang(x, y, cx, cy, r):
    """The "!" inside the badge: a bar above a point; rows are stored bottom-up."""
    half = max(0, r // 4)
    if abs(x - cx) > half:
        return False
    bar = cy - r * 0.05 <= y <= cy + r * 0.65
    point = cy - r * 0.65 <= y <= cy - r * 0.3
    return bar or point


def mark(image, grey, dot, bang=False):
    header = struct.unpack_from("<IiiHHI", image)
    size, w, h2, _, bpp = header[:5]
    h = h2 // 2
    assert bpp == 32, "only 32-bit entries"
    pixels = size
    mask = pixels + w * h * 4
    mask_stride = ((w + 31) // 32) * 4
    r = max(4, w * 4 // 10) if bang else max(2, w * 3 // 10)
    cx, cy = w - r - 1, r  # bottom right; rows are stored bottom-up
    for y in range(h):
        for x in range(w):
            i = pixels + 4 * (y * w + x)
            b, g, rr, a = image[i:i + 4]
            if grey:
                v = (rr * 30 + g * 59 + b * 11) // 100
                b = g = rr = v
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 <= r * r:
                color = dot if d2 <= (r - 1) ** 2 else (255, 255, 255)
                if bang and d2 <= (r - 1) ** 2 and in_bang(x, y, cx, cy, r - 1):
                    color = BANG
                rr, g, b = color
                a = 255
                image[mask + y * mask_stride + x // 8] &= ~(0x80 >> (x % 8)) & 0xFF
            image[i:i + 4] = bytes((b, g, rr, a))
    return w, h, bytes(image)


def write_icon(path, images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, image in images:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), offset + len(body))
        body += image
    path.write_bytes(out + body)


def main():
    data = (RES / "tavix.ico").read_bytes()
    write_icon(RES / "tavix-attention.ico", [mark(bytearray(e), False, YELLOW, True) for e in entries(data)])
    write_icon(RES / "tavix-stopped.ico", [mark(bytearray(e), True, DARK) for e in entries(data)])


if __name__ == "__main__":
    main()
