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
# What a software centre shows, in Italian beside the English: the summary,
# each paragraph of the description and the screenshot's caption.
out=$(/usr/bin/python3 - "$build/$app_id.metainfo.xml" <<'EOT'
import sys
import xml.etree.ElementTree as ET
LANG = "{http://www.w3.org/XML/1998/namespace}lang"
root = ET.parse(sys.argv[1]).getroot()
for path in ("summary", "description/p", "screenshots/screenshot/caption"):
    found = root.findall(path)
    english = [e for e in found if e.get(LANG) is None]
    italian = [e for e in found if e.get(LANG) == "it"]
    if not english or len(italian) != len(english) or any(not e.text.strip() for e in italian):
        print("%s: %d in English, %d in Italian" % (path, len(english), len(italian)))
EOT
) || status=1
[ -z "$out" ] || { echo "metainfo:"; echo "$out"; status=1; }
[ $status = 0 ] && echo "desktop entry and metainfo: OK"
exit $status
