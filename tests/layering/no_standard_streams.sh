#!/usr/bin/env bash
# Nothing linked into the executable makes the C++ standard streams
# (std::cout, std::cerr, ...): with them every start would set up the
# streams and the runtime's locale before main, whether it prints or not.
# The launcher prints through the C library's streams (tools/launcher/
# text_out.h).  Read from the executable's symbols: a translation unit
# that includes <iostream> calls std::ios_base::Init's constructor.
#   no_standard_streams.sh EXECUTABLE
set -u
exe=$1
syms=$(nm -C "$exe" 2>/dev/null)
[ -n "$syms" ] || { echo "no symbols read from $exe"; exit 1; }
found=$(grep -E 'std::ios_base::Init::Init|std::(cout|cerr|clog|cin)$' <<<"$syms")
if [ -n "$found" ]; then
    echo "$exe makes the standard streams at start:"
    echo "$found"
    exit 1
fi
echo "ok: $exe makes no standard stream"
