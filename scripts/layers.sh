# The layer order that ARCHITECTURE.md draws, from the bottom up, shared by check-layers
# (includes) and check-links (symbols). Folders on one line are side by side: neither may
# include the other. Sourced, not run: it defines `layers`, `rank`, `rank_lookup` and `rank_of`.
layers=(
  "platform platform/headless platform/osmesa platform/qt"
  "engine/base"
  "engine/gl"
  "engine/image"
  "engine/view"
  "engine/surface"
  "engine/model"
  "engine/modeling"
  "engine/bone"
  "engine/draw"
  "engine/track"
  "engine/anim"
  "engine/document"
  "viewer"
  "tools bench tests fuzz"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

# The rank of a path and the folder that gives it: its longest folder prefix that has
# one; "- -" for a path outside the layers. rank_lookup leaves them in found_rank and
# found_dir without starting a process (the checks ask once per include, and a subshell
# each time made them take minutes); answers are kept per path.
declare -A rank_memo
rank_lookup() {
  local path=$1 dir=$1
  if [ -n "${rank_memo[$path]+x}" ]; then
    found_rank=${rank_memo[$path]% *}
    found_dir=${rank_memo[$path]#* }
    return
  fi
  found_rank=- found_dir=-
  while [ -n "$dir" ] && [ "$dir" != "." ]; do
    if [ -n "${rank[$dir]+x}" ]; then
      found_rank=${rank[$dir]} found_dir=$dir
      break
    fi
    case $dir in
      */*) dir=${dir%/*} ;;
      *) dir= ;;
    esac
  done
  rank_memo[$path]="$found_rank $found_dir"
}

rank_of() {
  rank_lookup "$1"
  echo "$found_rank $found_dir"
}
