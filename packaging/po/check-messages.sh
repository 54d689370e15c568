#!/usr/bin/env bash
# Every text of tresolin-cli marked with Tr("...") has a translation, not fuzzy, in every
# packaging/po/*.po, and every catalogue compiles cleanly.
# Usage: check-messages.sh SOURCE_DIR
set -euo pipefail
cd "$1"
pot=$(mktemp /tmp/tresolin-cli-XXXXXX.pot)
trap 'rm -f "$pot"' EXIT
xgettext --language=C++ --keyword=Tr --from-code=UTF-8 --add-location=file -o "$pot" cli/*.cpp cli/commands/*.cpp cli/posix/*.cpp \
    cli/win32/*.cpp
status=0
for po in packaging/po/*.po; do
    msgfmt --check -o /dev/null "$po" || status=1
    msgcmp "$po" "$pot" || status=1
done
exit $status
