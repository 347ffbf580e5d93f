#!/usr/bin/env bash
# The resources of a Windows program, read back from the .exe with the toolchain's resource
# compiler: the manifest that asks for the themed (version 6) common controls and declares the
# program aware of each monitor's DPI (per-monitor v2, the system's DPI as the fallback), the
# application icon in its six sizes, and the version information of this build.
# Usage: windows_resources_test.sh <windres> <program.exe> <version>
set -euo pipefail

WINDRES=$1
PROGRAM=$2
VERSION=$3
RC=$(mktemp "${TMPDIR:-/tmp}/qm-resources-XXXXXX.rc")
trap 'rm -f "$RC"' EXIT

fail() {
    echo "resources: FAIL: $*" >&2
    exit 1
}

"$WINDRES" -i "$PROGRAM" -O rc -o "$RC" || fail "$WINDRES cannot read the resources of $PROGRAM"
# The manifest is resource 1 of type 24, as quoted text lines; its quotes come doubled.
manifest=$(awk '/^1 24 /{on=1; next} on && /^END/{exit} on' "$RC" | sed 's/""/"/g')
[ -n "$manifest" ] || fail "no manifest (resource 1 of type RT_MANIFEST)"
expect_in_manifest() {
    grep -q -- "$1" <<<"$manifest" || fail "the manifest lacks $2"
}
expect_in_manifest 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "the version 6 common controls"
expect_in_manifest '<dpiAwareness [^>]*>PerMonitorV2' "per-monitor v2 DPI awareness"
expect_in_manifest '<dpiAware [^>]*>true</dpiAware>' "the system DPI awareness fallback"

icons=$(grep -c '^[0-9]* 3 /\* RT_ICON \*/' "$RC" || true)
[ "$icons" = 6 ] || fail "$icons icon images, expected 6 (256, 128, 64, 48, 32 and 16 pixels)"
grep -q "VALUE \"FileVersion\", \"$VERSION\"" "$RC" || fail "no FileVersion $VERSION in the version information"
echo "resources: PASS: manifest (common controls 6, DPI awareness), 6 icon images, version $VERSION"
