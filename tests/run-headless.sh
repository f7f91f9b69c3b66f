#!/bin/sh
# Runs a command on its own virtual X display. -noreset: the display stays as
# it is while one of two programs comes and goes.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
