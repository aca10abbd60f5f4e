"""Times Pillow on the key-image conversion: Lanczos resize, quarter turn
(protocol 3 only) and JPEG at quality 90, on the raw RGB face given.

Usage: pillow_key_image.py FACE.rgb WIDTH HEIGHT
Prints one line per protocol version: "v2 <processor microseconds, best of 7
repeats> <jpeg bytes>".
"""
import io
import sys
import time
import timeit

from PIL import Image

LANCZOS = getattr(Image, "Resampling", Image).LANCZOS
ROTATE_270 = getattr(Image, "Transpose", Image).ROTATE_270  # a quarter turn clockwise


def v2(face):
    out = io.BytesIO()
    face.resize((60, 60), LANCZOS).save(out, "JPEG", quality=90)
    return out.getbuffer().nbytes


def v3(face):
    out = io.BytesIO()
    face.resize((64, 64), LANCZOS).transpose(ROTATE_270).save(out, "JPEG", quality=90)
    return out.getbuffer().nbytes


def per_call_us(fn, face):
    # Processor time, best of the repeats, as on our side: the machine is shared.
    timer = timeit.Timer(lambda: fn(face), timer=time.process_time)
    number, _ = timer.autorange()
    number = max(number, 200)
    runs = timer.repeat(repeat=7, number=number)
    return min(runs) / number * 1e6


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        face = Image.frombytes("RGB", (width, height), f.read())
    for name, fn in (("v2", v2), ("v3", v3)):
        print(f"{name} {per_call_us(fn, face):.3f} {fn(face)}")


if __name__ == "__main__":
    main()
