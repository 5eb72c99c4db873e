#!/usr/bin/env bash
# Makes the test discs of this folder from nothing: ISO 9660 tracks by genisoimage, raw 2352-byte
# sectors with real EDC/ECC by rawsector.py, audio by sox, GDI and CUE sheets over them, and CHDs
# by chdman. The results are committed; run this again only to change them.
#
#   gd/  a GD-ROM layout: track 1 data, track 2 audio, track 3 data at LBA 45000 with IP.BIN and
#        a boot file; disc.gdi, and disc.cue in the multi-FILE layout with REM HIGH-DENSITY AREA;
#        CHDs of the GDI for each codec and a 16-frame hunk, and chdman's CHD of the CUE.
#   cd/  a CD layout in one CUE with a file per track: two of 2048-byte sectors, Mode 2 in 2336
#        and 2352 bytes, and audio with a pregap stored in its file; its CHDs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
raw="python3 $here/rawsector.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Patterned rather than random bytes: chdman's FLAC codec has produced unreadable CHDs from noise.
pattern() {  # pattern BYTES SEED > file
  python3 -c "import sys; n, s = int(sys.argv[1]), int(sys.argv[2]); \
sys.stdout.buffer.write(bytes((i * s + i // 251) & 0xFF for i in range(n)))" "$1" "$2"
}
silence() { head -c $(($1 * 2352)) /dev/zero; }
tone() {  # tone SECONDS HZ: 16-bit little-endian stereo at 44,100 Hz
  sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw - synth "$1" sine "$2"
}
chd() {  # chd SHEET OUT ARGS...: make and check a CHD
  local in=$1 out=$2
  shift 2
  chdman createcd -f -i "$in" -o "$out" "$@" > /dev/null 2>&1
  if ! chdman info -i "$out" | grep -q 'Compression:  none'; then
    chdman verify -i "$out" > /dev/null 2>&1
  fi
}

# ---- gd/ -------------------------------------------------------------------------------------
gd=$here/gd
rm -rf "$gd" && mkdir -p "$gd"

mkdir -p "$work/hd/DATA" "$work/sd"
pattern 8000 7 > "$work/hd/1ST_READ.BIN"
pattern 3000 13 > "$work/hd/DATA/LEVEL1.DAT"
printf 'vesta test disc\n' > "$work/hd/README.TXT"
printf 'single-density area\n' > "$work/sd/README.TXT"

# IP.BIN: 16 sectors; the boot file's name at 0x60, padded with spaces.
python3 - "$work/ip.bin" <<'PY'
import sys
ip = bytearray(32768)
ip[0:16] = b"SEGA SEGAKATANA "
ip[0x20:0x30] = b"VESTA TEST DISC "
ip[0x60:0x70] = b"1ST_READ.BIN    "
open(sys.argv[1], "wb").write(ip)
PY
genisoimage -quiet -no-pad -l -V VESTA_TEST -G "$work/ip.bin" -C 0,45000 -o "$work/hd.iso" "$work/hd" 2> /dev/null
genisoimage -quiet -no-pad -l -V VESTA_SD -o "$work/sd.iso" "$work/sd"

$raw mode1 0 "$work/sd.iso" "$gd/track01.bin"
$raw mode1 45000 "$work/hd.iso" "$gd/track03.bin"
sd_sectors=$(($(stat -c %s "$gd/track01.bin") / 2352))
# Track 2 as dumps have it: 10 sectors of silence (its pregap, INDEX 00) before the tone.
{ silence 10; tone 0.08 440; } > "$gd/track02.bin"

cat > "$gd/disc.gdi" <<GDI
3
1 0 4 2352 track01.bin 0
2 $sd_sectors 0 2352 track02.bin 0
3 45000 4 2352 track03.bin 0
GDI
cat > "$gd/disc.cue" <<'CUE'
REM SINGLE-DENSITY AREA
FILE "track01.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE "track02.bin" BINARY
  TRACK 02 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:10
REM HIGH-DENSITY AREA
FILE "track03.bin" BINARY
  TRACK 03 MODE1/2352
    INDEX 01 00:00:00
CUE
(cd "$work/hd" && find . -type f | sort | sed 's|^\./||' | while read -r f; do
  printf '%s %s %s\n' "$(sha1sum < "$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "$f"
done) > "$gd/files.txt"

chd "$gd/disc.gdi" "$gd/disc-cdlz.chd" -c cdlz
chd "$gd/disc.gdi" "$gd/disc-cdzl.chd" -c cdzl
chd "$gd/disc.gdi" "$gd/disc-cdfl.chd" -c cdfl
chd "$gd/disc.gdi" "$gd/disc-hunk16.chd" -hs 39168
chd "$gd/disc.cue" "$gd/disc-cue.chd"

# ---- cd/ -------------------------------------------------------------------------------------
cd=$here/cd
rm -rf "$cd" && mkdir -p "$cd"
pattern $((6 * 2048)) 5 > "$cd/a.iso"
pattern $((2 * 2048)) 11 > "$cd/e.iso"
pattern $((2 * 2048)) 3 > "$work/m2.bin"
$raw mode2336 16 "$work/m2.bin" "$cd/b.bin"
$raw mode2f1 20 "$work/m2.bin" "$cd/c.bin"
{ silence 5; tone 0.04 300; } > "$cd/d.bin"
cat > "$cd/disc.cue" <<'CUE'
FILE "a.iso" BINARY
  TRACK 01 MODE1/2048
    INDEX 01 00:00:00
FILE "e.iso" BINARY
  TRACK 02 MODE1/2048
    INDEX 01 00:00:00
FILE "b.bin" BINARY
  TRACK 03 MODE2/2336
    INDEX 01 00:00:00
FILE "c.bin" BINARY
  TRACK 04 MODE2/2352
    INDEX 01 00:00:00
FILE "d.bin" BINARY
  TRACK 05 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:00:05
CUE
# chdman 0.251 fails to compress a map of only a few hunks: small hunks give it enough.
chd "$cd/disc.cue" "$cd/disc-none.chd" -c none -hs 2448
chd "$cd/disc.cue" "$cd/disc-cdlz.chd" -c cdlz -hs 4896
chd "$cd/disc.cue" "$cd/disc-cdzl.chd" -c cdzl -hs 4896
chd "$cd/disc.cue" "$cd/disc-cdfl.chd" -c cdfl -hs 4896
echo "make-fixtures: done"
