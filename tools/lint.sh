#!/usr/bin/env bash
# Checks the formatting and the layering rules of the tree:
#   - clang-format (the committed .clang-format, clang-format 14) on the C++ of src/, tests/, bench/;
#   - Prettier and ESLint (recommended rules of ESLint and typescript-eslint) on frontend/, and
#     Stylelint on its stylesheets (colours and font sizes from the design tokens only);
#   - the Node modules of scripts/ and tests/ (tests/fixtures/ aside): Prettier and ESLint with the
#     front end's settings, and their JSDoc types by tsc over scripts/tsconfig.json;
#   - GTK, GDK and WebKit headers only inside src/platform; nlohmann's parse and dump only inside
#     src/contract; no command area with a try-macro of its own;
#   - the floors: each folder of src/ includes only the floors below it (tools/floors.sh).
#
#   tools/lint.sh [--fix] [FILE...]
#
# --fix rewrites what the formatters and ESLint can mend, in place, then checks again. FILEs limit
# every check to those files (C++ files, files under frontend/, .mjs files under scripts/ and
# tests/; the type check then covers its whole project, as types cross files); without them the
# whole tree is checked. Exit status 0 when everything passes, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

fix=0
files=()
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    -h | --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) files+=("$arg") ;;
  esac
done

failed=()
fail() { failed+=("$1"); }

# The formatters, ESLint, Stylelint and tsc run side by side (each is one process that mostly
# waits on one core); each one's output is shown in one piece once all have ended.
checks_dir=$(mktemp -d)
trap 'rm -rf "$checks_dir"' EXIT
check_pids=()
check_labels=()
check() {
  local label=$1
  shift
  "$@" >"$checks_dir/${#check_pids[@]}" 2>&1 &
  check_pids+=($!)
  check_labels+=("$label")
}
finish_checks() {
  local i
  for i in "${!check_pids[@]}"; do
    wait "${check_pids[$i]}" || fail "${check_labels[$i]}"
    cat "$checks_dir/$i"
  done
}
in_frontend() { (cd frontend && "$@"); }

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
frontend_bin="$root/frontend/node_modules/.bin"
if [ -z "$clang_format" ] || [ ! -x "$frontend_bin/prettier" ] || [ ! -x "$frontend_bin/eslint" ] ||
  [ ! -x "$frontend_bin/stylelint" ] || [ ! -x "$frontend_bin/tsc" ] || [ ! -f "$root/scripts/node_modules/@types/node/package.json" ]; then
  echo "lint: clang-format 14, Prettier, ESLint, TypeScript or Node's types are missing; run tools/setup.sh first" >&2
  exit 1
fi

# The files to look at: the ones given, or every tracked or new (not ignored) file.
if [ "${#files[@]}" -gt 0 ]; then
  candidates=()
  for f in "${files[@]}"; do
    if [ ! -f "$f" ]; then
      echo "lint: no such file: $f" >&2
      exit 1
    fi
    candidates+=("$(realpath --relative-to="$root" "$f")")
  done
else
  mapfile -t candidates < <(git ls-files --cached --others --exclude-standard -- src tests bench frontend scripts |
    while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
fi

cpp=()
web=()
node=()
for f in "${candidates[@]}"; do
  case "$f" in
    frontend/node_modules/* | scripts/node_modules/* | tests/fixtures/*) ;;
    frontend/*) web+=("${f#frontend/}") ;;
    scripts/*.mjs | tests/*.mjs) node+=("$f") ;;
    *.cpp | *.hpp | *.h | *.cc) cpp+=("$f") ;;
  esac
done

# ---------------------------------------------------------------- C++ formatting
if [ "${#cpp[@]}" -gt 0 ]; then
  style="--style=file:$root/.clang-format"
  if [ "$fix" = 1 ]; then
    printf '%s\0' "${cpp[@]}" | xargs -0 -n 50 -P "$(nproc)" "$clang_format" "$style" -i
  fi
  clang_format_check() {
    printf '%s\0' "${cpp[@]}" | xargs -0 -n 50 -P "$(nproc)" "$clang_format" "$style" --dry-run --Werror
  }
  check "clang-format (run tools/lint.sh --fix)" clang_format_check
fi

# ---------------------------------------------------------------- front end
if [ "${#files[@]}" -eq 0 ] || [ "${#web[@]}" -gt 0 ]; then
  formatted=(.)
  scripts=(.)
  if [ "${#files[@]}" -gt 0 ]; then
    formatted=("${web[@]}")
    scripts=()
    for f in "${web[@]}"; do
      case "$f" in *.ts | *.tsx | *.mts | *.js | *.mjs) scripts+=("$f") ;; esac
    done
  fi
  prettier=("$frontend_bin/prettier" --log-level warn --ignore-unknown)
  eslint=("$frontend_bin/eslint" --max-warnings 0)
  if [ "$fix" = 1 ]; then
    (cd frontend && "${prettier[@]}" --write "${formatted[@]}")
    [ "${#scripts[@]}" -gt 0 ] && (cd frontend && "${eslint[@]}" --fix "${scripts[@]}")
  fi
  check "Prettier (run tools/lint.sh --fix)" in_frontend "${prettier[@]}" --check "${formatted[@]}"
  if [ "${#scripts[@]}" -gt 0 ]; then
    check "ESLint" in_frontend "${eslint[@]}" "${scripts[@]}"
  fi
  # Colours and font sizes come from the design tokens only (frontend/stylelint.config.mjs).
  check "Stylelint" in_frontend "$frontend_bin/stylelint" --allow-empty-input "src/**/*.css"
fi

# ---------------------------------------------------------------- scripts and the tests' Node modules
# Run from the root with the front end's settings, so one Prettier and one ESLint configuration
# hold for every JavaScript file of the tree.
if [ "${#node[@]}" -gt 0 ]; then
  prettier=("$frontend_bin/prettier" --log-level warn --config frontend/.prettierrc.json)
  eslint=("$frontend_bin/eslint" --max-warnings 0 --config frontend/eslint.config.js)
  if [ "$fix" = 1 ]; then
    "${prettier[@]}" --write "${node[@]}"
    "${eslint[@]}" --fix "${node[@]}"
  fi
  check "Prettier on scripts/ and tests/ (run tools/lint.sh --fix)" "${prettier[@]}" --check "${node[@]}"
  check "ESLint on scripts/ and tests/" "${eslint[@]}" "${node[@]}"
  check "TypeScript on the JSDoc types of scripts/ and tests/" \
    "$frontend_bin/tsc" --noEmit --allowJs --checkJs -p scripts/tsconfig.json
fi

# ---------------------------------------------------------------- layering
# Lines of the C++ files that match `pattern`, except in the listed files.
matches() {
  local pattern=$1
  shift
  local -A allowed=()
  local f
  for f in "$@"; do allowed[$f]=1; done
  for f in "${cpp[@]}"; do
    [ -n "${allowed[$f]:-}" ] && continue
    grep -HnE "$pattern" "$f"
  done
}

# Standalone programs that are not part of the application: the reference window the start-up
# benchmark measures against, the bare web view the delivery benchmark compares roads in, and
# the outside application the drag-and-drop tests drag from.
TOOLKIT_PROGRAMS=(bench/desktop/minimal_window.cpp bench/desktop/delivery_bench.cpp
  tests/e2e/drag_source.cpp)
toolkit_includes=$(matches '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk|gdk|gdk-pixbuf|webkit|webkit2|jsc|JavaScriptCore|libsoup)[-/.]' \
  "${TOOLKIT_PROGRAMS[@]}" | grep -v '^src/platform/')
if [ -n "$toolkit_includes" ]; then
  echo "$toolkit_includes"
  fail "GTK, GDK or WebKit header outside src/platform (only the desktop host may use them)"
fi

# Tests and benchmarks may use nlohmann's own reader and writer as an independent reference.
json_calls=$(matches '(nlohmann::(ordered_)?json|[^_[:alnum:]]json|Value)::parse[[:space:]]*\(|\.dump[[:space:]]*\(' |
  grep '^src/' | grep -v '^src/contract/')
if [ -n "$json_calls" ]; then
  echo "$json_calls"
  fail "nlohmann parse or dump outside src/contract (use the contract engine's reader and writer)"
fi

# One try-macro for every command area, beside the command table.
area_macros=$(matches '#[[:space:]]*define[[:space:]]+VELMO_[A-Z_]*TRY\b|\bVELMO_(SESSION|RUVO)_TRY\b' |
  grep -v '^src/lib/')
if [ -n "$area_macros" ]; then
  echo "$area_macros"
  fail "a command area defines its own try-macro (use the command table's)"
fi

# ---------------------------------------------------------------- generated page contract
# The page's command module and the scripts' limits are written by the build's generator from the
# command rows and constants; the committed files must be what it writes, and no hand-written type
# may take a generated name.
generated_ts=frontend/src/contract/commands.gen.ts
if [ "${#files[@]}" -eq 0 ] && [ -f "$generated_ts" ]; then
  generator=${VELMO_CONTRACT_GEN:-}
  if [ -z "$generator" ]; then
    generator=$(ls -t build/*/tools/contract_gen/velmo_contract_gen 2>/dev/null | head -n 1)
  fi
  if [ -n "$generator" ] && [ -x "$generator" ]; then
    "$generator" --check "$generated_ts" scripts/generated/limits.gen.mjs ||
      fail "a generated module differs from the back end (build, then commit $generated_ts and scripts/generated/limits.gen.mjs)"
  else
    echo "lint: no built velmo_contract_gen; $generated_ts checked by ctest (contract_generated_current) only"
  fi
  mapfile -t generated_names < <(sed -n 's/^export type \([A-Za-z0-9_]*\) = .*/\1/p' "$generated_ts")
  if [ "${#generated_names[@]}" -gt 0 ]; then
    names_re=$(IFS='|'; echo "${generated_names[*]}")
    mirrors=$(git ls-files --cached --others --exclude-standard -- 'frontend/src/*.ts' 'frontend/src/*.tsx' |
      grep -v "^$generated_ts\$" | xargs -r grep -HnE "^[[:space:]]*(export[[:space:]]+)?(interface|type)[[:space:]]+($names_re)[[:space:]]*(=|\\{|<)")
    if [ -n "$mirrors" ]; then
      echo "$mirrors"
      fail "a hand-written type bears a generated record's name (import it from $generated_ts)"
    fi
  fi
fi

# The floors: no include runs upward or sideways (the table is in tools/floors.sh).
floor_files=()
for f in "${cpp[@]}"; do
  case "$f" in src/*) floor_files+=("$f") ;; esac
done
if [ "${#floor_files[@]}" -gt 0 ] && ! bash "$root/tools/floors.sh" --root "$root" "${floor_files[@]}"; then
  fail "an include runs above its folder's floor (see the table in tools/floors.sh)"
fi

finish_checks

if [ "${#failed[@]}" -gt 0 ]; then
  printf 'lint: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "lint: all checks passed"
