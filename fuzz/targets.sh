# Sourced by run.sh and campaign.sh: which targets exist, and their settings.
#   fuzz_targets BUILD          names of the fuzz_* executables in BUILD/fuzz
#   fuzz_chosen BUILD [TARGET...]
#                               sets targets (an array): those named, else
#                               all of BUILD's; exits 2 when there are none
#   fuzz_settings TARGET        sets max_len, share and options (an array)
#                               from targets.conf

fuzz_src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fuzz_targets() {
  local exe
  for exe in "$1"/fuzz/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] && basename "$exe" | sed 's/^fuzz_//'
  done
}

fuzz_chosen() {
  local build=$1
  shift
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(fuzz_targets "$build")
  [ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (make fuzz)"; exit 2; }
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
