#!/usr/bin/python3
"""Reference for bench_screenshot_x11: `import -window root` piped to Pillow.

Usage: screenshot_x11_pillow.py <display> <out.jpg> <runs>
Each run captures the root window with ImageMagick's import (PPM, the cheapest form for it
to write and for Pillow to read), resizes to the 1568-pixel limit with BICUBIC (Catmull-Rom),
encodes at quality 80 and base64; prints one JSON line with the median milliseconds of each
step and of the whole.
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
    display, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    steps = {"capture": [], "decode": [], "resize": [], "encode": [], "total": []}
    jpeg = b""
    size = (0, 0)
    for _ in range(runs):
        t0 = time.perf_counter()
        shot = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"],
                              check=True, stdout=subprocess.PIPE).stdout
        t1 = time.perf_counter()
        im = Image.open(io.BytesIO(shot))
        im.load()
        t2 = time.perf_counter()
        w, h = im.size
        longer, limit = max(w, h), 1568
        if limit < longer:
            im = im.resize((w * limit // longer, limit * h // longer), Image.BICUBIC)
        t3 = time.perf_counter()
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=80)
        jpeg = buf.getvalue()
        base64.b64encode(jpeg)
        t4 = time.perf_counter()
        for k, a, b in (("capture", t0, t1), ("decode", t1, t2), ("resize", t2, t3),
                        ("encode", t3, t4), ("total", t0, t4)):
            steps[k].append((b - a) * 1000)
        size = im.size
    open(out, "wb").write(jpeg)
    res = {k: statistics.median(v) for k, v in steps.items()}
    res["w"], res["h"], res["bytes"] = size[0], size[1], len(jpeg)
    print(json.dumps(res))


if __name__ == "__main__":
    main()
