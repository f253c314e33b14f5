#!/usr/bin/env python3
"""Draws Quendry's pictures as XPM files: the program icon and the three row images.

Each picture is a few persons built from a round head and rounded shoulders; a pixel
takes the colour of the front-most shape whose area covers most of it, and pixels on a
shape's edge take that shape's outline colour. The program icon is also written as
SVG from the same shapes and rendered to the PNG sizes the desktop's icon theme uses.
Run it from this folder; the files it writes are committed, so the build needs neither
Python nor an SVG renderer.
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


def svg_shapes(cx, top, size, body, skin, stroke):
    """The same person as person(), as SVG elements drawn inside its outline."""
    head_r = size * 0.22
    half = stroke / 2
    bottom = top + size
    rx, ry = size * 0.40 - half, size * 0.50 - half
    return [
        '<circle cx="%.3f" cy="%.3f" r="%.3f" fill="%s"/>' % (cx, top + head_r, head_r - half, skin),
        '<path d="M %.3f %.3f A %.3f %.3f 0 0 1 %.3f %.3f Z" fill="%s"/>'
        % (cx - rx, bottom - half, rx, ry, cx + rx, bottom - half, body),
    ]


def write_svg(path, size, back_body, front_body):
    """The program icon as a scalable picture for the desktop's icon theme."""
    stroke = size / 32
    shapes = (svg_shapes(size * 0.62, size * 0.02, size * 0.80, back_body, SKIN, stroke)
              + svg_shapes(size * 0.36, size * 0.20, size * 0.80, front_body, SKIN, stroke))
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
                '  <g stroke="%s" stroke-width="%.3f" stroke-linejoin="round">\n'
                % (size, size, size, size, OUTLINE, stroke))
        for shape in shapes:
            f.write("    %s\n" % shape)
        f.write("  </g>\n</svg>\n")


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def write_pngs(svg_path):
    """Renders the scalable icon at each size the icon theme asks for (rsvg-convert,
    from Debian's librsvg2-bin)."""
    import subprocess
    for size in ICON_SIZES:
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                        "--output", "quendry-%d.png" % size, svg_path], check=True)


ROW_IMAGE_SIZES = (24, 32, 48)


def write_row_images(size):
    """The three row images drawn at size pixels (user-32.xpm and so on)."""
    half = size / 2
    write_xpm("user-%d.xpm" % size, "user_%d_xpm" % size,
              render(size, size, person(half, size / 32, size - size / 32, "#3A6FD8", SKIN),
                     OUTLINE))
    write_xpm("localgroup-%d.xpm" % size, "localgroup_%d_xpm" % size,
              render(size, size, two_persons(size, "#3A6FD8", "#3BAA4A"), OUTLINE))
    write_xpm("globalgroup-%d.xpm" % size, "globalgroup_%d_xpm" % size,
              render(size, size, two_persons(size, "#8E44AD", "#D9462B"), OUTLINE))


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
    # The row images again at the sizes a scaled screen draws them, so none is upscaled.
    for size in ROW_IMAGE_SIZES:
        write_row_images(size)
    write_svg("quendry.svg", 32, "#3A6FD8", "#E8A317")
    write_pngs("quendry.svg")
