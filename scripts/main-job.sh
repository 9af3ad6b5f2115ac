#!/usr/bin/env bash
# Installs what is needed, builds, and solves an example work unit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DREVSTACK_TESTS=OFF
build/revstack-tool solve "WORK=1234,T-5,6,2,1,4,3,5"
