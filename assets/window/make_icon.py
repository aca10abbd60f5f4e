#!/usr/bin/python3
"""Draws the window icon (icon.png, 1024 x 1024 RGBA): a dark rounded square
with six coloured keys in two rows of three and, below them, a knob between two
pill-shaped buttons. Run from this folder; the PNG is committed."""
from PIL import Image, ImageDraw, ImageFilter

S = 4  # drawn at four times the size, then reduced for smooth edges
W = 1024 * S


def box(x0, y0, x1, y1):
    return [x0 * S, y0 * S, x1 * S, y1 * S]


img = Image.new("RGBA", (W, W), (0, 0, 0, 0))

# Soft shadow under the body.
shadow = Image.new("RGBA", (W, W), (0, 0, 0, 0))
ImageDraw.Draw(shadow).rounded_rectangle(box(84, 104, 940, 960), 190 * S, fill=(0, 0, 0, 110))
shadow = shadow.filter(ImageFilter.GaussianBlur(24 * S))
img.alpha_composite(shadow)

d = ImageDraw.Draw(img)
d.rounded_rectangle(box(84, 84, 940, 940), 190 * S, fill=(43, 43, 46, 255))
d.rounded_rectangle(box(84, 84, 940, 940), 190 * S, outline=(70, 70, 76, 255), width=6 * S)

colours = [(10, 132, 255), (48, 209, 88), (255, 159, 10), (191, 90, 242), (255, 69, 58), (100, 210, 255)]
key, gap, left, top = 196, 40, 178, 178
for i, c in enumerate(colours):
    x = left + (i % 3) * (key + gap)
    y = top + (i // 3) * (key + gap)
    d.rounded_rectangle(box(x - 10, y - 10, x + key + 10, y + key + 10), 44 * S, fill=(18, 18, 20, 255))
    d.rounded_rectangle(box(x, y, x + key, y + key), 36 * S, fill=c + (255,))
    d.rounded_rectangle(box(x + 22, y + 22, x + key - 22, y + 70), 24 * S, fill=(255, 255, 255, 46))

# Pill buttons left and right, the knob between them.
py0, py1 = 690, 770
d.rounded_rectangle(box(178, py0, 178 + 230, py1), 40 * S, fill=(26, 26, 28, 255), outline=(80, 80, 86, 255), width=4 * S)
d.rounded_rectangle(box(846 - 230, py0, 846, py1), 40 * S, fill=(26, 26, 28, 255), outline=(80, 80, 86, 255), width=4 * S)
cx, cy, r = 512, 730, 92
d.ellipse(box(cx - r, cy - r, cx + r, cy + r), fill=(20, 20, 22, 255))
r2 = r - 18
d.ellipse(box(cx - r2, cy - r2, cx + r2, cy + r2), fill=(60, 60, 64, 255), outline=(96, 96, 102, 255), width=4 * S)
d.line(box(cx, cy - r2 + 14, cx, cy - 24), fill=(48, 209, 88, 255), width=14 * S)

img = img.resize((1024, 1024), Image.LANCZOS)
img.save("icon.png", optimize=True)
