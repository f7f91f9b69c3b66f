#!/bin/sh
# Every text the program's source passes through _() has its entry, with a
# translation, in every catalog of po/LINGUAS: a text added without one
# fails here. A text that is Italian already is its own translation.
set -eu
root=$1
for tool in xgettext msgcmp msgfmt; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool (gettext) is not installed"; exit 77; }
done
pot=$(mktemp /tmp/tabulo-pot-XXXXXX)
trap 'rm -f "$pot"' EXIT
"$root/tools/extract-texts" "$pot"
texts=$(grep -c '^msgid ' "$pot")
[ "$texts" -gt 100 ] || { echo "only $texts texts found in the source"; exit 1; }
status=0
for language in $(grep -v '^#' "$root/po/LINGUAS"); do
    po="$root/po/$language.po"
    msgfmt --check -o /dev/null "$po" || status=1
    # Untranslated and fuzzy entries count as missing.
    if ! msgcmp "$po" "$pot"; then
        echo "$po lacks the entries above: tools/update-po adds them, then translate them"
        status=1
    fi
done
[ $status = 0 ] && echo "catalogs: every one of the source's $((texts - 1)) texts translated"
exit $status
