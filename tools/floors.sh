#!/usr/bin/env bash
# Checks the floors of the C++ tree: each folder of src/ may include the headers of the floors
# below it (the prefixes its row lists) and its own, never those of a floor above or of another
# area beside it. An area with a face (its commands.hpp: commands, lock, the constants the
# contract generator reads) is seen from outside through that header only: other areas and
# src/app may include it, never the topic headers inside the area. A folder missing from the
# table fails too, so a new area is placed on purpose.
#
#   tools/floors.sh [--root DIR] [FILE...]
#
# DIR is the tree to check (default: this repository). FILEs (relative to DIR) limit the check to
# those files; without them every C++ file under DIR/src is checked. Prints each include that
# runs upward as "file:line: include" and exits 1, else exits 0. tools/lint.sh runs it.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --root)
      root=$(cd "$2" && pwd) || exit 1
      shift 2
      ;;
    -h | --help)
      sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      files+=("$1")
      shift
      ;;
  esac
done

# Folder of src/ -> the include prefixes it may use besides its own folder. A prefix ending in
# "/" is a folder; otherwise it is one header (the agent's discovery and its system as a command
# row's area state, which the areas use without the rest of the agent runtime).
GROUND="text/ contract/ platform/"
COMMAND_LAYER="$GROUND scope/ background/ lib/"
# Areas whose inside is seen only through their face, <area>/commands.hpp. The agent runtime's
# face is for src/app alone: the other areas use the agent's discovery (DISCOVERY), never the
# runtime.
FACED="auto_router browser catalog dropped_files files mcp parallel pipelines provider_login ruvo
  ruvo_installer skills usage"
DISCOVERY="ruvo/discovery.hpp ruvo/binary_status.hpp ruvo/command_state.hpp"
FACES=""
for area in $FACED; do
  [ "$area" = ruvo ] || FACES="$FACES $area/commands.hpp"
done
AREA="$COMMAND_LAYER $DISCOVERY$FACES"
declare -A FLOORS=(
  [text]=""
  # The built-in pack's manifest record reads the carried pack bytes (a table with no includes).
  [contract]="text/ lib/assets/embedded_files.hpp"
  [platform]="text/ contract/"
  [scope]="$GROUND"
  [background]="$GROUND"
  [lib]="$GROUND background/"
  [auto_router]="$AREA"
  [browser]="$AREA"
  [catalog]="$AREA"
  [dropped_files]="$AREA"
  [files]="$AREA"
  [mcp]="$AREA"
  [parallel]="$AREA"
  [pipelines]="$AREA"
  [provider_login]="$AREA"
  [ruvo]="$AREA"
  [ruvo_installer]="$AREA"
  [skills]="$AREA"
  [usage]="$AREA"
  [app]="*"
)

cd "$root" || exit 1
if [ "${#files[@]}" -eq 0 ]; then
  mapfile -t files < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) | sort)
fi

status=0
for file in "${files[@]}"; do
  case "$file" in src/*/*) ;; *) continue ;; esac
  case "$file" in *.cpp | *.hpp | *.h | *.cc) ;; *) continue ;; esac
  folder=${file#src/}
  folder=${folder%%/*}
  if [ -z "${FLOORS[$folder]+set}" ]; then
    echo "$file: src/$folder has no row in the floor table of tools/floors.sh"
    status=1
    continue
  fi
  allowed=${FLOORS[$folder]}
  while IFS=: read -r line include; do
    include=${include#*\"}
    include=${include%%\"*}
    # A header beside the file, named without a folder.
    [[ "$include" != */* ]] && continue
    [[ "$include" == "$folder/"* ]] && continue
    faced=0
    for area in $FACED; do
      [[ "$include" == "$area/"* ]] && faced=1
    done
    for header in $DISCOVERY; do
      [ "$include" = "$header" ] && faced=0
    done
    if [ "$faced" = 1 ] && [[ "$include" != */commands.hpp ]]; then
      if [[ "$include" == ruvo/* ]]; then
        echo "$file:$line: #include \"$include\" is inside the agent runtime: src/app includes its face, ruvo/commands.hpp; other areas its discovery ($DISCOVERY)"
      else
        echo "$file:$line: #include \"$include\" is inside src/${include%%/*}: include its face, ${include%%/*}/commands.hpp"
      fi
      status=1
      continue
    fi
    [ "$allowed" = "*" ] && continue
    ok=0
    for prefix in $allowed; do
      if [[ "$prefix" == */ && "$include" == "$prefix"* ]] || [ "$include" = "$prefix" ]; then
        ok=1
        break
      fi
    done
    if [ "$ok" = 0 ]; then
      echo "$file:$line: #include \"$include\" runs above src/$folder's floor"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done
exit "$status"
