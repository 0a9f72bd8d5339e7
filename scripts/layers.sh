# The layer order that ARCHITECTURE.md draws, from the bottom up, shared by check-layers
# (includes) and check-links (symbols). Folders on one line are side by side: neither may
# include the other. Sourced, not run: it defines `layers`, `rank` and `rank_of`.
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
# one; "- -" for a path outside the layers.
rank_of() {
  local dir=$1
  while [ -n "$dir" ] && [ "$dir" != "." ]; do
    if [ -n "${rank[$dir]+x}" ]; then
      echo "${rank[$dir]} $dir"
      return
    fi
    dir=$(dirname "$dir")
  done
  echo "- -"
}
