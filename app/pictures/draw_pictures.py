#!/usr/bin/env python3
"""Draws Quendry's pictures as XPM files: the program icon and the three row images.

Each picture is a few persons built from a round head and rounded shoulders; a pixel
takes the colour of the front-most shape whose area covers most of it, and pixels on a
shape's edge take that shape's outline colour. Run it from this folder; the XPM files
it writes are committed, so the build needs no Python.
"""


def person(cx, top, size, body, skin):
    """A person whose head's top is at `top`, centred on `cx`, `size` pixels tall."""
    head_r = size * 0.22
    head_cy = top + head_r
    body_top = top + size * 0.50
    body_rx = size * 0.40
    body_ry = size * 0.50

    def head(x, y):
        return (x - cx) ** 2 + (y - head_cy) ** 2 <= head_r ** 2

    def shoulders(x, y):
        if y < body_top or y > top + size:
            return False
        dy = (y - (body_top + body_ry)) / body_ry
        dx = (x - cx) / body_rx
        return dx * dx + dy * dy <= 1.0

    return [(head, skin), (shoulders, body)]


def render(width, height, shapes, outline):
    """shapes: front-most last. Returns rows of palette keys (None = transparent)."""
    grid = [[None] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            for index in range(len(shapes) - 1, -1, -1):
                test, _ = shapes[index]
                hits = sum(test(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                           for sx in range(4) for sy in range(4))
                if hits >= 8:
                    grid[y][x] = index
                    break
    out = [[None] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            index = grid[y][x]
            if index is None:
                continue
            edge = False
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < width and 0 <= ny < height) or grid[ny][nx] is None:
                    edge = True
                elif grid[ny][nx] > index:
                    edge = True  # a shape in front starts here
            out[y][x] = outline if edge else shapes[index][1]
    return out


def write_xpm(path, name, pixels):
    colours = sorted({c for row in pixels for c in row if c is not None})
    keys = "abcdefghijklmnopqrstuvwxyz"
    key_of = {c: keys[i] for i, c in enumerate(colours)}
    lines = ['"%d %d %d 1",' % (len(pixels[0]), len(pixels), len(colours) + 1),
             '"  c None",']
    lines += ['"%s c %s",' % (key_of[c], c) for c in colours]
    lines += ['"%s",' % "".join(key_of[c] if c else " " for c in row) for row in pixels]
    lines[-1] = lines[-1].rstrip(",")
    with open(path, "w") as f:
        f.write("/* XPM */\nstatic const char* %s[] = {\n%s\n};\n" % (name, "\n".join(lines)))


SKIN = "#F2C7A0"
OUTLINE = "#1E2A4A"


def two_persons(size, back_body, front_body):
    back = person(size * 0.62, size * 0.02, size * 0.80, back_body, SKIN)
    front = person(size * 0.36, size * 0.20, size * 0.80, front_body, SKIN)
    return back + front


if __name__ == "__main__":
    write_xpm("quendry.xpm", "quendry_xpm",
              render(32, 32, two_persons(32, "#3A6FD8", "#E8A317"), OUTLINE))
    write_xpm("user.xpm", "user_xpm",
              render(16, 16, person(8, 0.5, 15.5, "#3A6FD8", SKIN), OUTLINE))
    write_xpm("localgroup.xpm", "localgroup_xpm",
              render(16, 16, two_persons(16, "#3A6FD8", "#3BAA4A"), OUTLINE))
    write_xpm("globalgroup.xpm", "globalgroup_xpm",
              render(16, 16, two_persons(16, "#8E44AD", "#D9462B"), OUTLINE))
