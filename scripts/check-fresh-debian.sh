#!/usr/bin/env bash
# Runs the README's test command as a new user would: on a fresh Debian 12
# minbase root (debootstrap), with the project cloned there alone, under
# chroot with a clean environment. On demand, not part of CI. Run as root.
#
# Usage: scripts/check-fresh-debian.sh [REPO [REF]]
#   REPO  what to clone (default: the checkout this script is in)
#   REF   branch, tag or commit (default: REPO's HEAD); only committed work counts
# Environment: FRESH_DIR  where the root and the log go (default: a new folder
#                         under /var/tmp); KEEP_ROOT=1 keeps the root afterwards.
# Prints the ctest summary and exits with the command's status.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
repo=${1:-$(git -C "$here" rev-parse --show-toplevel)}
ref=${2:-HEAD}
suite=bookworm

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null

# The README's test command: the sh block under "Build and run all tests".
readme_cmd=$(awk '/^## Build and run all tests/ { s = 1; next }
                  s && /^```sh/ { c = 1; next }
                  c && /^```/ { exit }
                  c { print }' "$here/README.md")
[ -n "$readme_cmd" ] || { echo "no test command found in README.md" >&2; exit 2; }

# The mirrors this machine's apt uses (one-line and deb822 sources).
apt_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && awk '$1 == "deb" { u = ($2 ~ /^\[/) ? $3 : $2; s = ($2 ~ /^\[/) ? $4 : $3; print u, s }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no")
                                                   for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j];
                                               types = ""; enabled = ""; nu = 0; ns = 0 }
                            /^[ \t]*$/ { flush(); next }
                            /^#/ { next }
                            /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
                            /^Enabled:/ { enabled = tolower($2) }
                            /^URIs:/ { for (i = 2; i <= NF; i++) u[++nu] = $i }
                            /^Suites:/ { for (i = 2; i <= NF; i++) s[++ns] = $i }
                            END { flush() }' "$f"
    done
}
mirror=$(apt_sources | awk -v s="$suite" '$2 == s { print $1; exit }')
security=$(apt_sources | awk -v s="$suite-security" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || { echo "no $suite mirror in this machine's apt sources" >&2; exit 2; }

work=${FRESH_DIR:-$(mktemp -d /var/tmp/tamsel-fresh.XXXXXX)}
root=$work/root
log=$work/check.log
mkdir -p "$root"
mounts=()

cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    mounts=()
    # awk reads the whole list: a reader that stops early would fail the pipe.
    if [ "${KEEP_ROOT:-0}" != 1 ] &&
        findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r) == 1 { found = 1 } END { exit found }'; then
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bind() { # bind SOURCE TARGET: a mount that passes nothing back to the host
    mount --bind "$1" "$2"
    mounts+=("$2")
    mount --make-rslave "$2"
}

echo "== debootstrap --variant=minbase $suite from $mirror into $root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }

# What every fresh machine here has: its apt sources, CA bundle, npm settings.
{
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$suite" "$suite"
    [ -z "$security" ] || printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$suite"
} >"$root/etc/apt/sources.list.d/debian.sources"
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && grep -qi 'Acquire::.*proxy' "$f" && cp "$f" "$root$f"
done
mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
[ -d /usr/local/share/ca-certificates ] && cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
[ -f /etc/npmrc ] && cp /etc/npmrc "$root/etc/npmrc"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The project alone: nothing beside it.
echo "== cloning $repo ($ref)"
git clone -q --no-checkout "$repo" "$root/root/tamsel"
if [ -d "$repo" ]; then
    commit=$(git -C "$repo" rev-parse --verify "$ref^{commit}")
    git -C "$root/root/tamsel" cat-file -e "$commit^{commit}" 2>/dev/null ||
        git -C "$root/root/tamsel" fetch -q "$repo" "$commit"
else
    commit=$ref
fi
git -C "$root/root/tamsel" -c advice.detachedHead=false checkout -q "$commit"
echo "   at $(git -C "$root/root/tamsel" log -1 --format='%h %s')"

# "/" a mount point inside, as on a real machine; then the kernel's folders.
bind "$root" "$root"
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounts+=("$root/sys")
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounts+=("$root/dev/shm")

echo "== $readme_cmd"
set +e
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/tamsel && $readme_cmd" </dev/null >"$log" 2>&1
status=$?
set -e

echo "== log: $log"
if grep -q 'tests passed' "$log"; then
    sed -n '/tests passed/,$p' "$log"
else
    tail -n 40 "$log"
fi
# The cases that skipped for want of the real-world files (none beside the clone).
tests_log=$root/root/tamsel/build/Testing/Temporary/LastTest.log
if [ -f "$tests_log" ]; then
    echo "== skipped without real-world test data: $(grep -c '^SKIP .*real-world test' "$tests_log" || true) cases"
    grep '^SKIP .*real-world test' "$tests_log" | sed 's/ real-world test.*//; s/^SKIP *: */   /' || true
fi
echo "== exit status $status"
exit "$status"
