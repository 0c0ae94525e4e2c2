#!/bin/sh
# Link launcher of a layer's check program: runs the link and, when it fails,
# says what the linker's undefined references above mean.
layer=$1
shift
"$@" && exit 0
echo "error: layer '$layer' calls into a higher layer (the undefined references above); the order of the layers is in src/layers.txt" >&2
exit 1
