#!/usr/bin/env bash
# Checks one part of the naming convention (docs/architecture.md, "Naming"):
# no camelCase variable in src/, tests/ or bench/. A declaration line of the form
# "type fooBar;" (or "= value;", "{value};", "[size];"), at any indentation,
# names a data member or a local; both are snake_case (members of classes
# with a trailing underscore). Prints each offending line and exits 1 when
# there is one. Parameters and globals are left to review.
set -euo pipefail
cd "$(dirname "$0")/.."

qualifiers='((static|const|constexpr|mutable|inline|volatile|thread_local) )*'
type='[A-Za-z_][A-Za-z0-9_:<>, ]*[ *&]+'
camel='([a-jl-z][a-z0-9]*|k[a-z0-9]+)[A-Z][A-Za-z0-9]*_?'  # kName: a constant
rest='(\[[^]]*\])*( = [^;]*|\{[^;]*\})?;[[:space:]]*(//.*)?$'

found=$(git ls-files -z -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' |
  xargs -0 grep -nE "^[[:space:]]+${qualifiers}${type}${camel}${rest}" |
  grep -vE ':[[:space:]]+(return|delete|throw|case|goto|using|typedef) ' || true)
if [ -n "$found" ]; then
  echo "$found"
  echo "Names: camelCase variables above; data members and locals are snake_case."
  exit 1
fi
echo "Names: no camelCase data member or local in src/, tests/ or bench/."
