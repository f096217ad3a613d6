#!/bin/sh
# Runs a test that needs a display or a browser, unless inside a package
# build (DA7DARUZ_PACKAGE_BUILD), which has neither: there it exits 77,
# which ctest counts as skipped.
if [ -n "${DA7DARUZ_PACKAGE_BUILD:-}" ]; then
    echo "skipped: a package build has no display and no browser"
    exit 77
fi
exec "$@"
