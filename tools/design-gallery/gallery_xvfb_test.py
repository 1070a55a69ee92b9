#!/usr/bin/env python3
"""The gallery in a real window under Xvfb: a screenshot of the root window
holds the expected pixels in light and dark, and moving the pointer onto a
store badge with xdotool lights its hover overlay."""
import json
import os
import subprocess
import sys
import tempfile
import time

GALLERY = sys.argv[1]


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x2700x24", "-noreset",
         "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + display


def pixel(shot, x, y):
    out = subprocess.run(["convert", shot, "-crop", f"1x1+{int(x)}+{int(y)}", "-depth", "8",
                          "txt:-"], check=True, capture_output=True, text=True).stdout
    hex_colour = out.strip().splitlines()[-1].split("#")[1][:6]
    return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))


def lightness(rgb):
    return (max(rgb) + min(rgb)) / 2


def control_point(cell, dx, dy):
    """(dx, dy) from the middle of the cell's control, above its caption."""
    return (cell["x"] + cell["width"] / 2 + dx, cell["y"] + (cell["height"] - 16) / 2 + dy)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run_scheme(environment, folder, scheme):
    layout = os.path.join(folder, f"{scheme}.json")
    # The pointer starts away from the window.
    subprocess.run(["xdotool", "mousemove", "1599", "2699"], env=environment, check=True)
    gallery = subprocess.Popen([GALLERY, "--scheme", scheme, "--layout", layout], env=environment,
                               stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(layout):
            check(time.monotonic() < deadline, "the gallery wrote no layout")
            check(gallery.poll() is None, "the gallery ended early")
            time.sleep(0.05)
        cells = {cell["name"]: cell for cell in json.load(open(layout))["cells"]}
        shot = os.path.join(folder, f"{scheme}.png")
        subprocess.run(["import", "-window", "root", shot], env=environment, check=True)

        first = cells["wordmark: sidebar"]
        canvas = lightness(pixel(shot, first["x"] - 8, first["y"] + 20))
        check(canvas > 230 if scheme == "light" else canvas < 40, f"{scheme} canvas: {canvas}")
        badge = cells["store badge: App Store"]
        plate = control_point(badge, -220, -18)
        rest = lightness(pixel(shot, *plate))
        check(rest < 50, f"{scheme} badge plate: {rest}")
        card = control_point(cells["glass surface"], 0, 0)
        check(abs(lightness(pixel(shot, *card)) - canvas) < 40, f"{scheme} glass card")

        # The pointer onto the badge: the same code as a user's pointer.
        centre = control_point(badge, 0, 0)
        subprocess.run(["xdotool", "mousemove", str(int(centre[0])), str(int(centre[1]))],
                       env=environment, check=True)
        time.sleep(0.6)
        hovered = os.path.join(folder, f"{scheme}-hovered.png")
        subprocess.run(["import", "-window", "root", hovered], env=environment, check=True)
        lit = lightness(pixel(hovered, *plate))
        check(lit > rest + 3, f"{scheme} hover overlay: {rest} -> {lit}")
    finally:
        gallery.kill()
        gallery.wait()


def main():
    server, display = start_xvfb()
    environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    environment.pop("QT_SCALE_FACTOR", None)
    try:
        with tempfile.TemporaryDirectory() as folder:
            for scheme in ("light", "dark"):
                run_scheme(environment, folder, scheme)
    finally:
        server.kill()
        server.wait()
    print("gallery under Xvfb: light and dark pixels and the badge hover are right")


if __name__ == "__main__":
    main()
