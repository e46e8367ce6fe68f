# What the screen showed, read from the screen sampler's lines (sourced by
# the scene's end-to-end run and its benchmark). The sampler
# (tests/tools/screen_sampler_main.cpp) writes one line per sample:
#   t=EPOCH_MS ground=SHARE magenta=SHARE sky=R,G,B:SHARE
# Epochs are the wall clock in milliseconds, as the page observer's are.

# A sample is the page's ground when nearly all of it is the ground colour
# (an empty host window, or a page that drew only its ground); anything else
# on the host's rectangle is a picture.
SCREEN_GROUND_SHARE=0.99
# The sky region is flat while one colour covers it but for the stars in
# front of it (a few hundred pixels at most); it is painted once that flat
# colour is gone from it. A painted dome may itself be dark and nearly of
# one colour where the view meets no nebula, so flatness is judged by the
# flat colour the first picture showed, not by a spread.
SCREEN_FLAT_SHARE=0.95
SCREEN_FLAT_TOLERANCE=6

# screen_sky_region W H: the region of a W x H host where the mesh and demo
# engines show only sky: the top quarter, full width (their lit body stays
# in the middle band while the sky turns).
screen_sky_region() { echo "$(($1 * 2 / 100)),$(($2 * 4 / 100)),$(($1 * 96 / 100)),$(($2 * 22 / 100))"; }

# screen_sampler_start SAMPLER OUT X,Y,W,H SKY: samples every 150 ms into OUT;
# sets SCREEN_SAMPLER_PID.
screen_sampler_start() {
  "$1" "$3" --sky "$4" --every 150 >"$2" 2>/dev/null &
  SCREEN_SAMPLER_PID=$!
}
screen_sampler_stop() {
  [ -n "${SCREEN_SAMPLER_PID:-}" ] || return 0
  kill "$SCREEN_SAMPLER_PID" 2>/dev/null
  wait "$SCREEN_SAMPLER_PID" 2>/dev/null
  SCREEN_SAMPLER_PID=
}

# The samples as "epoch ground magenta r g b share" (the last four "-" when
# the sampler had no sky region), one a line.
screen_rows() {
  awk '{ t = ""; for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2]; if (kv[1] == "t") t = kv[2] }
         if (t == "") next
         if (split(v["sky"], s, /[,:]/) == 4) sky = s[1] " " s[2] " " s[3] " " s[4]; else sky = "- - - -"
         print t, v["ground"], v["magenta"], sky }' "$1" 2>/dev/null
}

# screen_first_picture FILE SINCE: the epoch of the first picture of a page
# booted at SINCE: the first sample that is not the ground after one that
# is, both taken at SINCE or later (the page before a reload may still stand
# on the screen until the new one shows its ground). Nothing when none yet.
screen_first_picture() {
  screen_rows "$1" | awk -v since="$2" -v g="$SCREEN_GROUND_SHARE" '
    $1 >= since { if ($2 >= g) seen = 1; else if (seen) { print $1; exit } }'
}

# screen_sky FILE FROM [TO]: the sky region from the first picture (taken at
# FROM) on: "painted EPOCH" once its flat colour is gone (at FROM itself when
# the first picture's sky was not flat), then "flat-again N" with the
# samples up to TO (default: all) that showed the flat colour again after
# it was painted. Nothing when the sky is still flat.
screen_sky() {
  screen_rows "$1" | awk -v from="$2" -v to="${3:-}" -v share="$SCREEN_FLAT_SHARE" -v tol="$SCREEN_FLAT_TOLERANCE" '
    function near(a, b) { return (a > b ? a - b : b - a) <= tol }
    function flat() { return $7 != "-" && $7 >= share && near($4, r) && near($5, g) && near($6, b) }
    $1 < from || (to != "" && $1 > to) { next }
    !started { started = 1; if ($7 != "-" && $7 >= share) { r = $4; g = $5; b = $6; next } painted = $1; next }
    !painted { if (!flat()) painted = $1; next }
    flat() { again++ }
    END { if (painted) print "painted", painted, "flat-again", again + 0 }'
}

# screen_count FILE FROM TO magenta|all: samples taken from FROM to TO
# (epochs), all of them or those showing a visible patch of the host's
# paint colour.
screen_count() {
  screen_rows "$1" | awk -v from="$2" -v to="$3" -v what="$4" '
    $1 >= from && $1 <= to && (what == "all" || $3 > 0.005) { n++ }
    END { print n + 0 }'
}

# screen_wait SECONDS COMMAND...: runs the command every half second until
# it prints something, up to SECONDS; prints that (nothing on time-out).
screen_wait() {
  local i out n=$1
  shift
  for ((i = 0; i < n * 2; i++)); do
    out=$("$@")
    [ -n "$out" ] && { echo "$out"; return 0; }
    sleep 0.5
  done
  return 1
}
