# shellcheck shell=bash
# The rendered songs the benchmarks measure on (bench/breakdown/run,
# bench/peers/run). Source it; it defines functions and runs nothing itself.
#
#   render_loop BPM OUT.wav          one bar-long loop of music at BPM
#   encode SOURCE SECONDS OUT        SOURCE looped to SECONDS, 44.1 kHz stereo,
#                                    encoded as OUT's extension says (wav, flac,
#                                    mp3, m4a)
#   render_song BPM SECONDS OUT      both: a song of SECONDS at BPM

# One bar-long loop at BPM: kick on every beat, snare on two and four, hi-hat
# off the beat, a bass note per beat walking A-C-D-E, and a quiet chord.
render_loop() {
  local bpm=$1 out=$2 b p
  b=$(awk -v bpm="$bpm" 'BEGIN { printf "%.9f", 60 / bpm }')
  p="mod(t,$b)"
  local beat="floor(t/$b)"
  local kick="0.55*sin(2*PI*(50+100*exp(-30*$p))*$p)*exp(-25*$p)"
  local snare="0.22*eq(mod($beat,2),1)*(0.7*(random(1)*2-1)+0.3*sin(2*PI*190*$p))*exp(-18*$p)"
  local hat="0.07*(random(0)*2-1)*exp(-160*mod(t+$b/2,$b))"
  local note="(55*eq(mod($beat,4),0)+65.41*eq(mod($beat,4),1)+73.42*eq(mod($beat,4),2)+82.41*eq(mod($beat,4),3))"
  local bass="0.3*sin(2*PI*$note*t)*(1-exp(-60*$p))*exp(-3*$p)"
  local pad="0.03*(sin(2*PI*220*t)+sin(2*PI*261.63*t)+sin(2*PI*329.63*t))"
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc='$kick+$snare+$hat+$bass+$pad|$kick+$snare+$hat+$bass+0.9*$pad':s=44100:d=$(awk -v b="$b" 'BEGIN { printf "%.6f", 16 * b }')" \
    -c:a pcm_s16le "$out"
}

encode() {  # SOURCE SECONDS OUT
  local args
  case "${3##*.}" in
    wav) args=(-c:a pcm_s16le) ;;
    flac) args=(-c:a flac -sample_fmt s16) ;;
    mp3) args=(-c:a libmp3lame -b:a 192k) ;;
    m4a) args=(-c:a aac -b:a 192k) ;;
  esac
  ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i "$1" -t "$2" -ar 44100 -ac 2 "${args[@]}" \
    -map_metadata -1 "$3"
}

render_song() {  # BPM SECONDS OUT
  local loop
  loop=$(mktemp "${TMPDIR:-/tmp}/kadrel-loop.XXXXXX.wav")
  render_loop "$1" "$loop"
  encode "$loop" "$2" "$3"
  rm -f "$loop"
}
