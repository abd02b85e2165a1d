#!/usr/bin/env bash
# Builds noop.so, the stand-in loaded at the aggregator's placeholder id in the swap execution
# test: an SBF program whose entrypoint returns success without reading its input. Needs
# Debian's clang and lld (BPF target); the built file is committed, so the test does not.
set -euo pipefail
cd "$(dirname "$0")"
clang -target bpfel -O2 -fno-builtin -ffreestanding -c noop.c -o /tmp/kestrom-noop.o
ld.lld -z notext -shared --Bdynamic --entry entrypoint -T noop.ld /tmp/kestrom-noop.o -o noop.so
rm -f /tmp/kestrom-noop.o
