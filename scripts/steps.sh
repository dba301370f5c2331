# Sourced by the README's commands: each long step says what it is and roughly how long it
# takes before it starts, and how long it took once it is over.
if [ -t 1 ]; then step_bold=$'\033[1m' step_plain=$'\033[0m'; else step_bold='' step_plain=''; fi

# step_begin WHAT ROUGHLY
step_begin() {
  printf '\n%s>> %s%s (%s)\n' "$step_bold" "$1" "$step_plain" "$2"
  step_started=$SECONDS
}

step_end() {
  local s=$((SECONDS - step_started))
  printf '>> done in %dm%02ds\n' $((s / 60)) $((s % 60))
}
