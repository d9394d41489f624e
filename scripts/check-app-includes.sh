#!/usr/bin/env bash
# Lists every #include in app/ that reaches a folder above the including one
# and exits non-zero when there is any. The order, lowest first:
#   widgets <- common <- tree, palettes <- browser <- shell <- main.cpp
# process <- ingest stand beside them: process includes no other folder,
# ingest only process, and every folder from tree upward may include both.
# A folder may include itself and what is below.
set -euo pipefail
cd "$(dirname "$0")/../app"

rank() {
    case "$1" in
        widgets) echo 0 ;;
        common) echo 1 ;;
        tree | palettes) echo 2 ;;
        browser) echo 3 ;;
        shell) echo 4 ;;
        main.cpp) echo 5 ;;
        *) echo -1 ;;
    esac
}

allowed() { # allowed FROM TO
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    if [ "$from" = process ]; then
        return 1
    fi
    if [ "$from" = ingest ]; then
        [ "$to" = process ]
        return
    fi
    if [ "$to" = ingest ] || [ "$to" = process ]; then
        [ "$(rank "$from")" -ge 2 ]
        return
    fi
    [ "$(rank "$to")" -ge 0 ] && [ "$(rank "$to")" -lt "$(rank "$from")" ]
}

folders="widgets common tree palettes browser shell ingest process"
bad=0
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    num=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")
    from=${file%%/*}
    to=${target%%/*}
    # A bare name of a header of another folder hides the crossing: name it.
    if [ "$to" = "$target" ]; then
        for dir in $folders; do
            if [ "$dir" != "$from" ] && [ -e "$dir/$target" ] && [ ! -e "$(dirname "$file")/$target" ]; then
                echo "app/$file:$num: unqualified include of $dir/$target"
                bad=1
            fi
        done
        continue
    fi
    case " $folders " in *" $to "*) ;; *) continue ;; esac
    if ! allowed "$from" "$to"; then
        echo "app/$file:$num: $from includes $target"
        bad=1
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' . | sed 's|^\./||')

if [ "$bad" -ne 0 ]; then
    echo "upward includes found in app/ (order: widgets <- common <- tree, palettes <- browser <- shell <- main.cpp; process <- ingest beside)" >&2
    exit 1
fi
