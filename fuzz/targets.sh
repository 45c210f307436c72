# Sourced by run.sh and campaign.sh: which targets exist, and their settings.
#   fuzz_targets BUILD          names of the fuzz_* executables in BUILD/fuzz
#   fuzz_settings TARGET        sets max_len, share and options (an array)
#                               from targets.conf

fuzz_src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fuzz_targets() {
  local exe
  for exe in "$1"/fuzz/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] && basename "$exe" | sed 's/^fuzz_//'
  done
}

fuzz_settings() {
  local name len sh opts row=""
  while read -r name len sh opts; do
    case "$name" in ''|'#'*) continue ;; esac
    [ "$name" = '*' ] && [ -z "$row" ] && row="$len $sh $opts"
    [ "$name" = "$1" ] && { row="$len $sh $opts"; break; }
  done < "$fuzz_src/targets.conf"
  read -r max_len share opts <<< "$row"
  options=()
  local o value
  for o in $opts; do
    [ "$o" = - ] && continue
    value=${o#*=}
    [ "$value" != "$o" ] && [ -e "$fuzz_src/$value" ] && o="${o%%=*}=$fuzz_src/$value"
    options+=("$o")
  done
}
