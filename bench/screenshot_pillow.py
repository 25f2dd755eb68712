#!/usr/bin/python3
"""Reference for bench_screenshot, bench_screenshot_x11 and bench_screenshot_wlroots: the same steps with Pillow.

Usage: screenshot_pillow.py <capture.jpg | x11:DISPLAY | wayland:SOCKET> <out.jpg> <runs>
With a file, each run decodes it; with x11:DISPLAY, each run first captures the root window
of that display with ImageMagick's `import` (as 8-bit PPM, the cheapest form for it to write
and for Pillow to read); with wayland:SOCKET, the compositor's output with `grim` (PPM too). Then it resizes to the 1568-pixel limit with BICUBIC (Catmull-Rom),
encodes at quality 80, base64; prints one JSON line with the median milliseconds of each step
and of the whole.
"""
import base64
import io
import json
import statistics
import subprocess
import sys
import time

from PIL import Image


def main():
    src, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    display = src[4:] if src.startswith("x11:") else None
    wayland = src[8:] if src.startswith("wayland:") else None
    data = None if display or wayland else open(src, "rb").read()
    steps = {"capture": [], "decode": [], "resize": [], "encode": [], "base64": [], "total": []}
    jpeg = b""
    size = (0, 0)
    for _ in range(runs):
        t0 = time.perf_counter()
        shot = data
        if display:
            shot = subprocess.run(
                ["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"],
                check=True, stdout=subprocess.PIPE).stdout
        if wayland:
            shot = subprocess.run(["grim", "-t", "ppm", "-"], check=True, stdout=subprocess.PIPE,
                                  env={"WAYLAND_DISPLAY": wayland, "PATH": "/usr/bin:/bin"}).stdout
        tc = time.perf_counter()
        im = Image.open(io.BytesIO(shot))
        im.load()
        t1 = time.perf_counter()
        w, h = im.size
        longer, limit = max(w, h), 1568
        if limit < longer:
            im = im.resize((w * limit // longer, limit * h // longer), Image.BICUBIC)
        t2 = time.perf_counter()
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=80)
        jpeg = buf.getvalue()
        t3 = time.perf_counter()
        base64.b64encode(jpeg)
        t4 = time.perf_counter()
        for k, a, b in (("capture", t0, tc), ("decode", tc, t1), ("resize", t1, t2),
                        ("encode", t2, t3), ("base64", t3, t4), ("total", t0, t4)):
            steps[k].append((b - a) * 1000)
        size = im.size
    open(out, "wb").write(jpeg)
    res = {k: statistics.median(v) for k, v in steps.items()}
    res["w"], res["h"], res["bytes"] = size[0], size[1], len(jpeg)
    print(json.dumps(res))


if __name__ == "__main__":
    main()
