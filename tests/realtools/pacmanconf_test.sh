#!/usr/bin/env bash
# kel's audit of /etc/pacman.conf against pacman's own reading of the file.
# Every configuration here, hand-written or generated from a fixed seed, is
# read by pacman-conf (the pacman package's reader of its configuration)
# and by `kel update`, which sees it as /etc/pacman.conf in a private mount
# namespace and then stops, finding no sudo on PATH. Where pacman accepts the
# file, the two must agree on whether [aur-mirror] lets unsigned or
# untrusted packages in, and on the repositories that kel warns about. The
# value a signature warning shows must itself be weak when pacman reads it
# as the only SigLevel of a repository.
#
# PACMANCONF_SEED and PACMANCONF_GENERATED change the generated set; a
# failure keeps the configurations and names the directory. Starting a
# process is what costs here, so the loops below use shell builtins only.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

KEL=$(realpath "$KEL" 2>/dev/null || echo "$KEL")
[ -x "$KEL" ] || {
  echo "realtools: no kel binary at $KEL (run scripts/build)" >&2
  exit 1
}
command -v pacman-conf >/dev/null || skip "pacman-conf is not installed (scripts/setup --sandbox installs it)"
[ "$(id -u)" -eq 0 ] || skip "needs root to show kel a configuration as /etc/pacman.conf in a mount namespace"
[ -f /etc/pacman.conf ] || skip "/etc/pacman.conf is missing, so there is no file to bind a configuration over"
unshare --mount --propagation private true 2>/dev/null || skip "cannot make a private mount namespace (unshare --mount)"

seed=${PACMANCONF_SEED:-1207}
generated=${PACMANCONF_GENERATED:-250}
work=$(mktemp -d "${TMPDIR:-/tmp}/kel-pacmanconf.XXXXXX")
keep=0
trap '[ "$keep" -eq 1 ] || rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
# Room for every configuration, made at once.
eval mkdir -p "$work"/{0001..$(printf %04d $((generated + 100)))}/{inc,d}

# --- the configurations: one directory each, pacman.conf and what it includes

count=0
dir=
# new_case NAME: starts the next configuration's directory.
new_case() {
  count=$((count + 1))
  printf -v dir '%s/%04d' "$work" "$count"
  printf '%s\n' "$1" >"$dir/name"
}
# put FILE CONTENT: writes a file of the current configuration, in its
# directory or in inc/ or d/ there; "@" in the content stands for the
# configuration's directory.
put() { printf %s "${2//@/$dir}" >"$dir/$1"; }
# hand NAME [FILE CONTENT]...: a hand-written configuration.
hand() {
  new_case "hand:$1"
  shift
  while [ "$#" -gt 0 ]; do
    put "$1" "$2"
    shift 2
  done
}
# want [sig VALUE | order NAME | repo NAME]...: the warnings kel must print
# for the last configuration, exactly: about the signatures, showing VALUE,
# about [aur-mirror] standing before the official NAME, and about the
# repository NAME.
want() {
  local text=
  while [ "$#" -gt 0 ]; do
    case $1 in
      sig) text+="$sig_head\"$2\"$sig_tail"$'\n'"$sig_hint"$'\n' ;;
      order) text+="$order_head$2$order_tail"$'\n'"$order_hint"$'\n' ;;
      repo) text+="$repo_head$2$repo_tail"$'\n'"$repo_hint"$'\n' ;;
    esac
    shift 2
  done
  printf %s "$text" >"$dir/want"
}

sig_head="kel: WARNING: [aur-mirror] SigLevel is "
sig_tail=", not 'Required'."
sig_hint="kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf."
order_head="kel: WARNING: [aur-mirror] is listed before ["
order_tail="] in /etc/pacman.conf."
order_hint="kel:          pacman takes a package from the first repository that carries its name, so the mirror could replace official packages; move [aur-mirror] below [core], [extra] and [multilib]."
repo_head="kel: WARNING: repo ["
repo_tail="] looks like a public/binary AUR source."
repo_hint="kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in /etc/pacman.conf."

stock='[options]
HoldPkg     = pacman glibc
Architecture = auto
CheckSpace
ParallelDownloads = 5
SigLevel    = Required DatabaseOptional
LocalFileSigLevel = Optional

[core]
Include = @/mirrorlist

[extra]
Include = @/mirrorlist
'
mirrorlist='## Worldwide
Server = https://geo.mirror.pkgbuild.com/$repo/os/$arch
#Server = https://mirror.example/$repo/os/$arch
'

hand options-trust-all pacman.conf $'[options]\nSigLevel = Required TrustAll\n[aur-mirror]\nSigLevel = Required\n'
want sig "Required TrustAll Required"
hand two-lines pacman.conf $'[aur-mirror]\nSigLevel = TrustAll\nSigLevel = Required\n'
want sig "TrustAll Required"
hand include-sections pacman.conf $'[options]\nInclude = extra.conf\n' \
  extra.conf $'[aur-mirror]\nSigLevel = Never\n[chaotic-aur]\n'
want sig Never repo chaotic-aur
hand stock-signed pacman.conf "$stock"$'\n[aur-mirror]\nServer = https://aur-mirror.example/$arch\n' mirrorlist "$mirrorlist"
want
hand stock-weak pacman.conf "$stock"$'\n[aur-mirror]\nSigLevel = Optional TrustAll\nServer = file:///srv/$repo\n\n[chaotic-aur]\nInclude = @/chaotic-mirrorlist\n' \
  mirrorlist "$mirrorlist" chaotic-mirrorlist $'Server = https://cdn-mirror.chaotic.cx/$repo/$arch\n'
want sig "Optional TrustAll" repo chaotic-aur
hand stock-trust-all pacman.conf "$stock"$'[aur-mirror]\nSigLevel = TrustAll\n' mirrorlist "$mirrorlist"
want sig "Required DatabaseOptional TrustAll"
hand stock-database-never pacman.conf "$stock"$'[aur-mirror]\nSigLevel = DatabaseNever\n' mirrorlist "$mirrorlist"
want
hand unset pacman.conf $'[aur-mirror]\nServer = file:///srv/aur\n'
want sig "(unset)"
hand required-database-optional pacman.conf $'[aur-mirror]\nSigLevel = Required DatabaseOptional\n'
hand required-trust-all pacman.conf $'[aur-mirror]\nSigLevel = Required TrustAll\n'
want sig "Required TrustAll"
hand trust-all-then-trusted-only pacman.conf $'[aur-mirror]\nSigLevel = Required TrustAll TrustedOnly\n'
hand package-required pacman.conf $'[aur-mirror]\nSigLevel = PackageRequired\n'
hand never-required pacman.conf $'[aur-mirror]\nSigLevel = Never Required\n'
hand required-never pacman.conf $'[aur-mirror]\nSigLevel = Required Never\n'
want sig "Required Never"
hand database-required pacman.conf $'[aur-mirror]\nSigLevel = DatabaseRequired\n'
want sig DatabaseRequired
hand empty-siglevel pacman.conf $'[options]\nSigLevel = Never\n[aur-mirror]\nSigLevel = Optional\nSigLevel =\n'
want sig Optional
hand empty-siglevel-options pacman.conf $'[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel =\n'
hand lower-case-key pacman.conf $'[options]\nSigLevel = Never\n[aur-mirror]\nsiglevel = Required\n'
hand crlf pacman.conf $'[options]\r\nSigLevel = Required\r\n[aur-mirror]\r\nSigLevel = TrustAll\r\n[archlinuxcn]\r\n'
hand options-last pacman.conf $'[aur-mirror]\nSigLevel = PackageRequired\n[options]\nSigLevel = TrustAll\n'
want sig "TrustAll PackageRequired"
hand options-twice pacman.conf $'[options]\nSigLevel = Optional\n[aur-mirror]\nSigLevel = Required\n[options]\nSigLevel = TrustedOnly TrustAll\n'
hand options-lines pacman.conf $'[options]\nSigLevel = Required\nSigLevel = TrustAll\n[aur-mirror]\nSigLevel = DatabaseNever\n'
hand nothing-about-packages pacman.conf $'[options]\nSigLevel = DatabaseRequired\n[aur-mirror]\nSigLevel = DatabaseNever\n'
hand first-mirror-weak pacman.conf $'[aur-mirror]\nSigLevel = Never\n[core]\n[aur-mirror]\nSigLevel = Required\n'
want sig Never order core
hand first-mirror-strong pacman.conf $'[aur-mirror]\nSigLevel = Required\n[aur-mirror]\nSigLevel = Never\n'
hand header-with-comment pacman.conf $'[options]\nSigLevel = Never\n[aur-mirror] # ours\nSigLevel = Optional\n'
hand header-with-comment-in-mirror pacman.conf $'[aur-mirror]\nSigLevel = Required\n[aur-mirror] # ours\nSigLevel = Optional\n'
hand spaces-in-brackets pacman.conf $'[ aur-mirror ]\nSigLevel = Never\n'
want repo " aur-mirror "
hand letter-case pacman.conf $'[AUR-Mirror]\nSigLevel = Never\n[Core]\n[ArchLinuxCN]\n'
hand public-names pacman.conf $'[chaotic-aur]\n[archlinuxcn]\n[kde-unstable]\n[alerque]\n[core]\n[multilib-testing]\n[extra-debug]\n[]\n[chaotic-aur]\n'
hand padding pacman.conf $'  [aur-mirror]\t\n\tSigLevel\t=\tNever  \n\v[myaur]\f\n'
hand no-break-space pacman.conf $'[core]\n[aur-mirror]\u00a0\nSigLevel = Never\n[chaotic-aur]\u00a0\n'
hand no-break-space-key pacman.conf $'[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel\u00a0= Never\n'
hand no-spaces pacman.conf $'[options]\nSigLevel=Required\n[aur-mirror]\nSigLevel=Never\n'
hand no-final-line-feed pacman.conf $'[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel = Optional'
printf -v pad 'x%.0s' {1..4093}
hand long-line pacman.conf "#x$pad[chaotic-aur]"$'\n[options]\n'
hand long-line-short-of-a-piece pacman.conf $'[options]\n'"#$pad[chaotic-aur]"$'\n'
hand usage-and-servers pacman.conf $'[options]\nSigLevel = Required\nColor\n[aur-mirror]\nUsage = Sync Search\nServer = file:///srv/aur\nCacheServer = file:///srv/cache\n'
hand include-continues pacman.conf $'[options]\nSigLevel = Required\nInclude = @/extra.conf\nSigLevel = Required\n' \
  extra.conf $'[aur-mirror]\nSigLevel = Never\n[chaotic-aur]\n'
hand include-without-header pacman.conf $'[aur-mirror]\nSigLevel = Required\nInclude = sig.conf\n' sig.conf $'SigLevel = TrustAll\n'
want sig "Required TrustAll"
hand include-in-options pacman.conf $'[options]\nInclude = sig.conf\n[aur-mirror]\nSigLevel = Required\n' sig.conf $'SigLevel = TrustAll\n'
hand include-first pacman.conf $'Include = @/extra.conf\n[options]\nSigLevel = Required\n' extra.conf $'[aur-mirror]\nSigLevel = TrustedOnly\n'
hand include-glob-order pacman.conf $'[options]\nInclude = d/*.conf\n' \
  d/b.conf $'[b-aur]\n' d/a.conf $'[a-aur]\n' d/B2.conf $'[B2-aur]\n' d/_u.conf $'[_u-aur]\n' d/a.txt $'[txt-aur]\n'
hand include-glob-classes pacman.conf $'[options]\nInclude = @/d/[cb].conf\nInclude = d/?.txt\n' \
  d/a.conf $'[a-aur]\n' d/b.conf $'[b-aur]\n' d/c.conf $'[aur-mirror]\nSigLevel = Optional\n' d/x.txt $'[x-aur]\n'
hand include-directory pacman.conf $'[options]\nInclude = @/d\n[aur-mirror]\nSigLevel = Never\n' d/x.conf $'[x-aur]\n'
hand include-crlf pacman.conf $'[options]\r\nInclude = extra.conf\r\n' extra.conf $'[aur-mirror]\r\nSigLevel = Required\r\nSigLevel = TrustAll\r\n'
chain() {
  local depth=$1 i
  hand "include-chain-$depth" pacman.conf $'[options]\nInclude = f1.conf\n'
  for ((i = 1; i < depth; i++)); do put "f$i.conf" "[r$i-aur]"$'\n'"Include = @/f$((i + 1)).conf"$'\n'; done
  put "f$depth.conf" $'[aur-mirror]\nSigLevel = Never\n'
}
chain 10
chain 11
# pacman refuses these; kel reads what it can and carries on.
hand include-missing pacman.conf $'[options]\nInclude = @/missing.conf\n[aur-mirror]\nSigLevel = Never\n'
hand directive-outside pacman.conf $'SigLevel = Required\n[aur-mirror]\n'
hand invalid-token pacman.conf $'[aur-mirror]\nSigLevel = required\n'
hand include-itself pacman.conf $'[chaotic-aur]\nInclude = pacman.conf\n'
hand_count=$count

# --- generated configurations

RANDOM=$seed
tokens=(Never Optional Required Required Required TrustAll TrustedOnly TrustedOnly)
prefixes=("" "" Package Database)
names=(options options aur-mirror aur-mirror aur-mirror aur-mirror aur-mirror aur-mirror core extra multilib core-testing chaotic-aur archlinuxcn
  alerque myaur AUR-Mirror ArchLinuxCN "aur-mirror " " aur-mirror" "my aur" kde-unstable)
spaces=(" " " " "" "  " $'\t')

# Each generator sets REPLY.
gen_value() {
  local n=$((RANDOM % 4)) value= i
  for ((i = 0; i < n; i++)); do
    if [ -n "$value" ]; then
      [ $((RANDOM % 5)) -ne 0 ] && value+=" " || value+="  "
    fi
    value+=${prefixes[RANDOM % ${#prefixes[@]}]}${tokens[RANDOM % ${#tokens[@]}]}
  done
  REPLY=$value
}
gen_directive() { # KEY VALUE
  local a=${spaces[RANDOM % ${#spaces[@]}]} b=${spaces[RANDOM % ${#spaces[@]}]}
  REPLY="$1$a=$b$2"
  [ $((RANDOM % 6)) -ne 0 ] || REPLY=" $REPLY "
}
gen_header() {
  local name=${names[RANDOM % ${#names[@]}]}
  REPLY="[$name]"
  case $((RANDOM % 12)) in
    0) REPLY="  $REPLY" ;;
    1) REPLY="$REPLY"$'\t' ;;
    2) REPLY="$REPLY # a comment" ;;
  esac
}
# gen_include FILE-INDEX INCLUDES: an Include line naming only files after
# this one, so that nothing includes itself.
gen_include() {
  local from=$1 n=$2 files=(a b c) target
  if [ "$from" -ge "$n" ]; then
    REPLY="# Include = nothing"
    return
  fi
  target=${files[from + RANDOM % (n - from)]}
  case $((RANDOM % 6)) in
    0) target="inc/$target.conf" ;;
    1) target="@/inc/$target.conf" ;;
    2) [ "$from" -eq 0 ] && target="inc/*.conf" || target="inc/$target.conf" ;;
    3) [ "$from" -eq 0 ] && target="@/inc/[ab].conf" || target="@/inc/$target.conf" ;;
    4) [ "$from" -eq 0 ] && target="inc/?.conf" || target="inc/$target.conf" ;;
    5) target="./inc/$target.conf" ;;
  esac
  gen_directive Include "$target"
}
gen_body_line() { # FILE-INDEX INCLUDES
  case $((RANDOM % 20)) in
    0 | 1 | 2 | 3 | 4 | 5 | 6 | 7)
      gen_value
      gen_directive SigLevel "$REPLY"
      ;;
    8 | 9) gen_include "$1" "$2" ;;
    10) REPLY='Server = file:///srv/$repo' ;;
    11) REPLY="Usage = All" ;;
    12) REPLY="# SigLevel = Never" ;;
    13) REPLY="" ;;
    14) REPLY=$'  \t' ;;
    15) REPLY="#[aur-mirror]" ;;
    16)
      gen_value
      gen_directive siglevel "$REPLY"
      ;;
    17) REPLY=$'\vSigLevel = TrustAll\f' ;;
    18)
      gen_value
      gen_directive SigLevel "${REPLY:-Never}"
      ;;
    19) gen_header ;;
  esac
}
# gen_file PATH FILE-INDEX INCLUDES: the main file (index 0) opens with a
# header; an included one may go on in the section that includes it.
gen_file() {
  local path=$1 index=$2 n=$3 lines=() sections i j body
  if [ "$index" -eq 0 ]; then
    sections=$((1 + RANDOM % 5))
    [ $((RANDOM % 3)) -ne 0 ] || lines+=("# pacman.conf")
    # Half of them open as Arch's own file does.
    [ $((RANDOM % 2)) -ne 0 ] || lines+=("[options]" "SigLevel    = Required DatabaseOptional")
  else
    sections=$((RANDOM % 3))
    body=$((RANDOM % 3))
    for ((j = 0; j < body; j++)); do
      gen_body_line "$index" "$n"
      lines+=("$REPLY")
    done
  fi
  for ((i = 0; i < sections; i++)); do
    gen_header
    # The main file's first line that is not a comment must open a section.
    [ "$index" -ne 0 ] || [ "$i" -ne 0 ] || REPLY="[${names[RANDOM % ${#names[@]}]}]"
    lines+=("$REPLY")
    body=$((RANDOM % 5))
    for ((j = 0; j < body; j++)); do
      gen_body_line "$index" "$n"
      lines+=("$REPLY")
    done
  done
  local end=$'\n'
  [ $((RANDOM % 7)) -ne 0 ] || end=$'\r\n'
  local text
  printf -v text "%s$end" "${lines[@]}"
  [ $((RANDOM % 10)) -ne 0 ] || text=${text%"$end"}
  put "$path" "$text"
}

for ((g = 0; g < generated; g++)); do
  new_case "generated:$seed:$g"
  includes=$((RANDOM % 4))
  gen_file pacman.conf 0 "$includes"
  files=(a b c)
  for ((k = 0; k < includes; k++)); do gen_file "inc/${files[k]}.conf" $((k + 1)) "$includes"; done
done

# --- pacman's reading and kel's

cases=()
for ((i = 1; i <= count; i++)); do
  printf -v dir '%s/%04d' "$work" "$i"
  cases+=("$dir")
done

# pacman-conf in the background, one worker a core, while kel reads.
read_with_pacman() {
  local dir status
  for dir; do
    cd "$dir"
    status=0
    pacman-conf -c pacman.conf >pacman.out 2>pacman.err || status=$?
    echo "$status" >pacman.rc
  done
}
jobs=$(nproc 2>/dev/null || echo 2)
workers=()
for ((w = 0; w < jobs; w++)); do
  share=()
  for ((i = w; i < count; i += jobs)); do share+=("${cases[i]}"); done
  read_with_pacman "${share[@]}" &
  workers+=("$!")
done

# kel sees one file as /etc/pacman.conf, whose bytes each configuration
# replaces in place. Nothing is on kel's PATH: update ends after the audit.
# Under AddressSanitizer, the leak check at exit costs more than the audit;
# the hand-written configurations keep it, the generated ones do without.
shown=$work/shown.conf
: >"$shown"
# shellcheck disable=SC2016
unshare --mount --propagation private bash -c '
  kel=$1 shown=$2 hand=$3
  shift 3
  mount --bind "$shown" /etc/pacman.conf
  asan=${ASAN_OPTIONS:-}
  n=0
  for dir; do
    n=$((n + 1))
    [ "$n" -le "$hand" ] || export ASAN_OPTIONS=${asan:+$asan:}detect_leaks=0
    IFS= read -r -d "" bytes <"$dir/pacman.conf" || true
    printf %s "$bytes" >"$shown"
    cd "$dir"
    status=0
    PATH=/nonexistent "$kel" update >kel.out 2>kel.err || status=$?
    echo "$status" >kel.rc
  done' bash "$KEL" "$shown" "$hand_count" "${cases[@]}"
wait "${workers[@]}"

# --- comparing

official=" core extra multilib core-testing extra-testing multilib-testing testing community community-testing core-debug extra-debug multilib-debug "

# slurp FILE: its bytes in REPLY.
slurp() { IFS= read -r -d '' REPLY <"$1" || true; }

# The pacman release that answers, as MAJOR.MINOR.
pacman_conf_version() {
  pacman --version 2>/dev/null | sed -n 's/.*Pacman v\([0-9]*\.[0-9]*\).*/\1/p'
}

# pacman_view DIR: from pacman-conf's dump, whether [aur-mirror] exists and
# is weak, the first of core, extra and multilib that comes after it, and
# the repositories kel is to warn about (one a line).
pacman_view() {
  local line section= in= mirror=0 options_sig=() mirror_sig=()
  p_warned= p_shadowed=
  while IFS= read -r line; do
    if [[ $line == \[*\] ]]; then
      section=${line:1:${#line}-2}
      in=
      if [ "$section" = options ]; then
        in=options
        continue
      fi
      if [ "$section" = aur-mirror ]; then
        [ "$mirror" -eq 1 ] || in=mirror
        mirror=1
        continue
      fi
      if [[ " core extra multilib " == *" $section "* ]] && [ "$mirror" -eq 1 ] && [ -z "$p_shadowed" ]; then
        p_shadowed=$section
      fi
      [[ $official == *" $section "* ]] && continue
      local lower=${section,,}
      [[ $lower == *aur* || $lower == alerque || $lower == archlinuxcn ]] && p_warned+="$section"$'\n'
    elif [[ $line == "SigLevel = "* ]]; then
      [ "$in" != options ] || options_sig+=("${line#SigLevel = }")
      [ "$in" != mirror ] || mirror_sig+=("${line#SigLevel = }")
    fi
  done <"$1/pacman.out"
  # A repository without a SigLevel of its own shows none: pacman's default
  # for all of them, the SigLevel of [options], applies.
  [ "${#mirror_sig[@]}" -gt 0 ] || mirror_sig=("${options_sig[@]}")
  p_weak=0
  [ "$mirror" -eq 1 ] || return 0
  [[ " ${mirror_sig[*]} " == *" PackageRequired "* && " ${mirror_sig[*]} " == *" PackageTrustedOnly "* ]] || p_weak=1
}

# kel_view DIR: from kel's error stream, whether it warned about the
# signatures and with which value, and the repositories it warned about.
kel_view() {
  local lines=() i=0 line
  mapfile -t lines <"$1/kel.err"
  k_weak=0 k_value= k_warned= k_malformed= k_shadowed=
  if [ "${#lines[@]}" -gt 0 ] && [[ ${lines[0]} == "$sig_head"*"$sig_tail" ]]; then
    k_weak=1
    k_value=${lines[0]#"$sig_head"}
    k_value=${k_value%"$sig_tail"}
    [ "${lines[1]:-}" = "$sig_hint" ] || k_malformed="signature warning without its second line"
    i=2
  fi
  if [[ ${lines[i]:-} == "$order_head"*"$order_tail" ]]; then
    k_shadowed=${lines[i]#"$order_head"}
    k_shadowed=${k_shadowed%"$order_tail"}
    [ "${lines[i + 1]:-}" = "$order_hint" ] || k_malformed="order warning without its second line"
    i=$((i + 2))
  fi
  # The last line is update's own complaint about the missing sudo.
  local last=$((${#lines[@]} - 1))
  if [ "$last" -lt "$i" ] || [[ ${lines[last]} != "kel: update failed: "* ]]; then
    k_malformed="no complaint about sudo at the end"
  fi
  while [ "$i" -lt "$last" ]; do
    line=${lines[i]}
    if [[ $line == "$repo_head"*"$repo_tail" ]] && [ "${lines[i + 1]:-}" = "$repo_hint" ]; then
      line=${line#"$repo_head"}
      k_warned+="${line%"$repo_tail"}"$'\n'
    else
      k_malformed="unexpected line: $line"
    fi
    i=$((i + 2))
  done
  k_text=
  for ((i = 0; i < last; i++)); do k_text+=${lines[i]}$'\n'; done
}

failures=0
compared=0
hand_compared=0
values=()
value_dirs=()
fail() {
  failures=$((failures + 1))
  {
    echo "--- $(<"$2/name") ($2): $1"
    local f
    for f in $(cd "$2" && find . -type f ! -name 'kel.*' ! -name 'pacman.*' ! -name name ! -name want | sort); do
      echo "    $f:"
      sed 's/^/      /' "$2/$f" | cat -A | head -n 40
    done
    echo "    pacman-conf said:"
    sed 's/^/      /' "$2/pacman.out" "$2/pacman.err"
    echo "    kel said (status $(<"$2/kel.rc")):"
    sed 's/^/      /' "$2/kel.err"
  } >&2
}

for dir in "${cases[@]}"; do
  kel_view "$dir"
  read -r kel_status <"$dir/kel.rc"
  if [ "$kel_status" != 1 ] || [ -s "$dir/kel.out" ] || [ -n "$k_malformed" ]; then
    fail "kel's update went wrong: ${k_malformed:-exit status $kel_status}" "$dir"
    continue
  fi
  if [ -f "$dir/want" ]; then
    slurp "$dir/want"
    if [ "$k_text" != "$REPLY" ]; then
      fail "kel's warnings differ from these:
$REPLY" "$dir"
      continue
    fi
  fi
  read -r pacman_status <"$dir/pacman.rc"
  [ "$pacman_status" = 0 ] || continue
  compared=$((compared + 1))
  read -r name <"$dir/name"
  [[ $name != hand:* ]] || hand_compared=$((hand_compared + 1))
  pacman_view "$dir"
  # pacman-conf 7.1 folds its built-in SigLevel into [options] and into
  # each repository's, so its dump no longer tells what the files set, which
  # is what kel reports; there the signature verdicts are not compared.
  if [ "$(pacman_conf_version)" != 7.1 ] && [ "$p_weak" != "$k_weak" ]; then
    fail "pacman finds [aur-mirror] $([ "$p_weak" = 1 ] && echo weak || echo "signed or absent"), kel does not" "$dir"
  elif [ "$p_shadowed" != "$k_shadowed" ]; then
    fail "the order differs: pacman's first official repository after [aur-mirror] is [${p_shadowed}]" "$dir"
  elif [ "$p_warned" != "$k_warned" ]; then
    fail "the repositories differ: pacman's to warn about are [$(echo -n "$p_warned" | tr '\n' ',')]" "$dir"
  elif [ "$k_weak" = 1 ] && [ "$k_value" != '"(unset)"' ] && [ "$(pacman_conf_version)" != 7.1 ]; then
    values+=("$k_value")
    value_dirs+=("$dir")
  fi
done

# Every value shown, as the only SigLevel of a repository, all in one file.
{
  echo "[options]"
  for ((i = 0; i < ${#values[@]}; i++)); do
    value=${values[i]#\"}
    echo "[v$i]"
    echo "SigLevel = ${value%\"}"
  done
} >"$work/values.conf"
if ! pacman-conf -c "$work/values.conf" >"$work/values.out" 2>"$work/values.err"; then
  failures=$((failures + 1))
  echo "--- pacman-conf refuses a value a warning showed: $(<"$work/values.err")" >&2
else
  declare -A strong=()
  section=
  while IFS= read -r line; do
    if [[ $line == \[v*\] ]]; then
      section=${line:2:${#line}-3}
      required=0
    elif [ -n "$section" ] && [ "$line" = "SigLevel = PackageRequired" ]; then
      required=1
    elif [ -n "$section" ] && [ "$line" = "SigLevel = PackageTrustedOnly" ] && [ "$required" = 1 ]; then
      strong[$section]=1
    fi
  done <"$work/values.out"
  for ((i = 0; i < ${#values[@]}; i++)); do
    [ -z "${strong[$i]:-}" ] || fail "the value ${values[i]} is not weak as pacman reads it" "${value_dirs[i]}"
  done
fi

echo "pacmanconf: $count configurations ($hand_count hand-written, $generated generated from seed $seed)," \
  "$compared read by pacman-conf and compared ($hand_compared hand-written), ${#values[@]} values shown checked"
# Too few comparisons mean the generator makes files pacman refuses.
if [ "$hand_compared" -lt 30 ] || [ "$((compared - hand_compared))" -lt $((generated * 2 / 3)) ]; then
  failures=$((failures + 1))
  echo "--- too few configurations were read by pacman-conf" >&2
fi
if [ "$failures" -ne 0 ]; then
  keep=1
  echo "pacmanconf: $failures failed; the configurations are in $work" >&2
  exit 1
fi
echo "pacmanconf: all agree"
