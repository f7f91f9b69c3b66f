#!/bin/sh
# Runs a command on its own virtual X display.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
