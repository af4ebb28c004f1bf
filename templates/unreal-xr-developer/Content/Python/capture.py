"""Takes a picture of the game from where the person's eyes start, then ends the game.

Run by Tessary with
    UnrealEditor-Cmd <project>.uproject -ExecutePythonScript="<project>/Content/Python/capture.py --output <png>" \
        -game -windowed -ResX=1280 -ResY=720 -unattended

The game runs a number of frames first, so that Lumen and the sky have settled, then takes a 1280x720
screenshot of the player's view into --output and quits once the file is written. It quits with an error
message in the log if no picture appears in time.
"""

import argparse
import os
import shlex
import sys
import time

import unreal

WARM_UP_FRAMES = 90
# Writing a high-resolution shot takes a few frames; longer than this means it failed.
TIMEOUT_SECONDS = 120


def arguments():
    # -ExecutePythonScript hands the script its own arguments in sys.argv; when an engine version does not, they
    # are read from the command line's -ExecutePythonScript="... capture.py --output <png>".
    argv = sys.argv[1:]
    if "--output" not in argv:
        for token in shlex.split(unreal.SystemLibrary.get_command_line()):
            if "capture.py" in token:
                argv = token.split("capture.py", 1)[1].split()
    parser = argparse.ArgumentParser(prog="capture.py")
    parser.add_argument("--output", required=True, help="absolute path of the PNG to write")
    return parser.parse_args(argv)


def game_world():
    for world in unreal.ObjectIterator(unreal.World):
        if unreal.GameplayStatics.get_player_controller(world, 0):
            return world
    return None


class Capture:
    def __init__(self, output):
        self.output = os.path.abspath(output)
        self.frames = 0
        self.requested = None
        self.handle = unreal.register_slate_post_tick_callback(self.tick)

    def tick(self, _delta):
        self.frames += 1
        if self.requested is None:
            if self.frames < WARM_UP_FRAMES:
                return
            world = game_world()
            if world is None:
                return
            os.makedirs(os.path.dirname(self.output), exist_ok=True)
            if os.path.exists(self.output):
                os.remove(self.output)
            unreal.SystemLibrary.execute_console_command(world, 'HighResShot 1280x720 filename="%s"' % self.output)
            self.requested = time.monotonic()
            return
        if os.path.exists(self.output) and os.path.getsize(self.output) > 0:
            unreal.log("capture: wrote " + self.output)
            self.finish()
        elif time.monotonic() - self.requested > TIMEOUT_SECONDS:
            unreal.log_error("capture: no picture after %d seconds" % TIMEOUT_SECONDS)
            self.finish()

    def finish(self):
        unreal.unregister_slate_post_tick_callback(self.handle)
        unreal.SystemLibrary.execute_console_command(game_world(), "quit")


Capture(arguments().output)
