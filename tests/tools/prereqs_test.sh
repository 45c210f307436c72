#!/usr/bin/env bash
# Runs tools/prereqs.sh against fake dpkg, apt-get, sudo and id on PATH (and
# nothing else), and checks what it would have installed, how, and what it
# says when it cannot.
set -u
: "${CORVANE_SOURCE:?source folder}"
script=$CORVANE_SOURCE/tools/prereqs.sh
WORK=$(mktemp -d /tmp/corvane-prereqs.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
bash=$(command -v bash)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The fakes use shell builtins only, so PATH can hold nothing but them.
# dpkg -s: a stanza for every package named in $FAKE_STATUS ("name=status").
mkdir "$WORK/all" "$WORK/noapt"
cat > "$WORK/all/dpkg" <<END
#!$bash
[ "\$1" = -s ] || exit 2
shift
rc=0
for p in "\$@"; do
  found=""
  for entry in \$FAKE_STATUS; do
    if [ "\${entry%%=*}" = "\$p" ]; then found=\${entry#*=}; fi
  done
  if [ -n "\$found" ]; then
    printf 'Package: %s\nStatus: %s\nVersion: 1.0\n\n' "\$p" "\${found//_/ }"
  else
    echo "dpkg-query: package '\$p' is not installed and no information is available" >&2
    rc=1
  fi
done
exit \$rc
END
cat > "$WORK/all/apt-get" <<END
#!$bash
echo "apt-get \$*" >> "\$FAKE_LOG"
END
# sudo: works without a password when FAKE_SUDO=ok, else asks for one (-n fails).
cat > "$WORK/all/sudo" <<END
#!$bash
[ "\$FAKE_SUDO" = ok ] || { echo "sudo: a password is required" >&2; exit 1; }
[ "\$1" = -n ] && shift
[ "\$1" = true ] && exit 0
echo -n "sudo " >> "\$FAKE_LOG"
exec "\$@"
END
cat > "$WORK/all/id" <<END
#!$bash
[ "\$1" = -u ] && echo "\$FAKE_UID"
END
chmod +x "$WORK"/all/*
cp "$WORK/all/dpkg" "$WORK/all/id" "$WORK/noapt/"
mkdir "$WORK/nosudo"
cp "$WORK/all/dpkg" "$WORK/all/id" "$WORK/all/apt-get" "$WORK/nosudo/"

installed="tmux=install_ok_installed libclang-rt-dev=install_ok_installed gtkwave=install_ok_installed"

# case NAME PATHDIR UID SUDO STATUS EXPECT_RC EXPECT_LOG EXPECT_MESSAGE [PURPOSE...]
# EXPECT_LOG: the apt-get calls, one per line ("" for none); EXPECT_MESSAGE:
# a text standard error must hold ("" for none).
case_() {
  local name=$1 dir=$2 uid=$3 sudo=$4 status=$5 want_rc=$6 want_log=$7 want_msg=$8
  shift 8
  local log="$WORK/$name.log" err="$WORK/$name.err" rc
  : > "$log"
  env -i PATH="$WORK/$dir" FAKE_LOG="$log" FAKE_UID="$uid" FAKE_SUDO="$sudo" FAKE_STATUS="$status" \
    "$bash" "$script" "$@" > /dev/null 2> "$err"
  rc=$?
  local ok=1
  if [ $rc -ne "$want_rc" ]; then fail "$name: exit status $rc, not $want_rc"; ok=0; fi
  if [ "$(cat "$log")" != "$want_log" ]; then
    fail "$name: apt-get calls were:"; sed 's/^/    /' "$log"; echo "  expected:"; echo "$want_log" | sed 's/^/    /'
    ok=0
  fi
  if [ -n "$want_msg" ] && ! grep -qF -- "$want_msg" "$err"; then
    fail "$name: standard error lacks '$want_msg':"; sed 's/^/    /' "$err"; ok=0
  fi
  [ $ok -eq 1 ] && echo "ok: $name"
}

update="apt-get update -q"
case_ all-present all 0 ok "$installed" 0 "" "" tests
case_ all-present-user all 1000 no "$installed" 0 "" "" tests
case_ root-missing all 0 no "libclang-rt-dev=install_ok_installed" 0 \
  "$update"$'\n'"apt-get install -y -q tmux gtkwave" "" tests
# A package removed with its configuration kept is not installed; a held one is.
case_ config-files-only all 0 no \
  "tmux=hold_ok_installed libclang-rt-dev=deinstall_ok_config-files gtkwave=install_ok_installed" 0 \
  "$update"$'\n'"apt-get install -y -q libclang-rt-dev" "" tests
# Purposes that share a package ask for it once.
case_ shared-once all 0 no "" 0 \
  "$update"$'\n'"apt-get install -y -q clang lld llvm msp430mcu" "" demo devices demo
case_ sudo-works all 1000 ok "tmux=install_ok_installed" 0 \
  "sudo $update"$'\n'"sudo apt-get install -y -q libclang-rt-dev gtkwave" "" tests
case_ sudo-asks all 1000 no "tmux=install_ok_installed" 1 "" \
  "apt-get install libclang-rt-dev gtkwave" tests
case_ no-sudo nosudo 1000 ok "gtkwave=install_ok_installed" 1 "" \
  "apt-get install tmux libclang-rt-dev" tests
case_ no-apt noapt 0 ok "tmux=install_ok_installed" 1 "" "libclang-rt-dev gtkwave" tests
case_ unknown-purpose all 0 ok "$installed" 2 "" "unknown purpose 'test'" test
case_ no-purpose all 0 ok "$installed" 2 "" "usage"

# The README's lines for installing by hand name exactly the script's packages.
readme=$(awk '/^## Installing the prerequisites by hand/ { on = 1; next } on && /^## / { exit }
              on && /apt-get install/ { cont = 1 } cont { print; cont = /\\$/ }' "$CORVANE_SOURCE/README.md" |
         tr -s ' \\' '\n\n' | grep -v -e '^apt-get$' -e '^install$' -e '^$' | sort -u)
listed=$("$bash" "$script" --list all | tr ' ' '\n' | sort -u)
if [ "$readme" = "$listed" ]; then echo "ok: README lists the script's packages"
else fail "README's install lines and tools/prereqs.sh differ:"; diff <(echo "$readme") <(echo "$listed"); fi

if [ $failures -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
