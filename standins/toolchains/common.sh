# Shared by the stand-in engines: where they are, what they were asked, and how a test steers them.
# A test steers a stand-in through the project it works on: .standin/mode holds one word
#   fail          the engine fails with an error in its log
#   hang          the engine never finishes (until it is stopped)
#   no-picture    the engine succeeds without writing its picture
#   check-failed  the picture comes, with a failed check
#   gate          a build waits until the file .standin/go exists
# and STANDIN_CALLS, when set, names a file that gets one line per call: the stand-in's name and arguments.

PATH=/usr/bin:/bin
export PATH
standin_dir=$(dirname "$(readlink -f "$0")")
log_file=

record() {
  if [ -n "${STANDIN_CALLS:-}" ]; then
    printf '%s\n' "$*" >>"$STANDIN_CALLS"
  fi
}

say() {
  printf '%s\n' "$*"
  if [ -n "$log_file" ]; then printf '%s\n' "$*" >>"$log_file"; fi
}

fail() {
  say "stand-in error: $*" >&2
  exit 1
}

mode_of() {
  if [ -f "$1/.standin/mode" ]; then tr -d ' \n' <"$1/.standin/mode"; fi
}

absolute() {
  case "$2" in
    /*) ;;
    *) fail "$1 must be an absolute path, not '$2'" ;;
  esac
}

# Never finishes on its own: what a stuck engine looks like to the service.
hang() {
  say "$1"
  while :; do sleep 1; done
}

wait_for_gate() {
  while [ ! -e "$1/.standin/go" ]; do sleep 0.05; done
}

write_picture() {
  mkdir -p "$(dirname "$1")" && cp "$standin_dir/frame.png" "$1"
}

# An Android app is a zip; this one holds just a manifest.
write_app() {
  mkdir -p "$(dirname "$1")"
  printf '%s' 'UEsDBBQAAAAAAHx9kF1c06DwKQAAACkAAAATAAAAQW5kcm9pZE1hbmlmZXN0LnhtbDxtYW5pZmVzdCBwYWNrYWdlPSJkZXYudGVzc2FyeS5zdGFuZGluIi8+UEsBAhQDFAAAAAAAfH2QXVzToPApAAAAKQAAABMAAAAAAAAAAAAAAIABAAAAAEFuZHJvaWRNYW5pZmVzdC54bWxQSwUGAAAAAAEAAQBBAAAAWgAAAAAA' | base64 -d >"$1"
}
