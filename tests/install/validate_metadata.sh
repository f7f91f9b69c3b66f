#!/bin/sh
# The desktop entry and the AppStream data pass their validators with nothing to say.
set -eu
source_dir=$1
build=$2
app_id=$3
status=0

# Hints are advice (two main categories, Office and Education, are meant); errors
# and warnings are not.
out=$(desktop-file-validate "$source_dir/data/$app_id.desktop" 2>&1) || status=1
[ -n "$out" ] && echo "desktop-file-validate:" && echo "$out"
if echo "$out" | grep -qE ' (error|warning): '; then
    status=1
fi

out=$(appstreamcli validate --no-net --explain "$build/$app_id.metainfo.xml" 2>&1) || status=1
if echo "$out" | grep -qE '^(E|W):'; then
    echo "appstreamcli:"; echo "$out"; status=1
fi
[ $status = 0 ] && echo "desktop entry and metainfo: OK"
exit $status
