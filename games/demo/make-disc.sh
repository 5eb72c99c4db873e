#!/usr/bin/env bash
# Makes the demo title's disc from nothing, in a GD layout:
#   track 1  low-density data (a small ISO 9660 volume of its own)
#   track 2  audio (a short tone)
#   track 3  high-density data at LBA 45000: IP.BIN in its first 16 sectors and the ISO 9660
#            volume with 1ST_READ.BIN (the boot file), the overlays, the plug-in and DATA.BIN
# as demo.gdi with its track files, a Redump-style demo.cue (one file per track, the audio's
# two-second pregap inside its file), and CHDs of both made by chdman. expected.txt holds the
# digests the tests compare what the title read with (sha1sum of the files and of sectors cut
# out of the ISO by dd), and demo-disc.toml is the title's configuration booting from the disc.
#
#   make-disc.sh OUT_DIR DEMO_BIN DEMO_ELF OBJCOPY RAWSECTOR_PY DEMO_TOML
set -euo pipefail
out=$1 bin=$2 elf=$3 objcopy=$4 rawsector=$5 toml=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/hd" "$work/sd" "$out"

# The files of the high-density volume. The overlays and the plug-in are the sections the
# title also carries in its image (demo.ld), byte for byte.
cp "$bin" "$work/hd/1ST_READ.BIN"
"$objcopy" -O binary --only-section=.ovl_a "$elf" "$work/hd/OVL_A.BIN"
"$objcopy" -O binary --only-section=.ovl_b "$elf" "$work/hd/OVL_B.BIN"
"$objcopy" -O binary --only-section=.plugin "$elf" "$work/hd/PLUGIN.BIN"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
# DATA.BIN: byte i is i * 13 + i / 2048, which the title checks; not a whole number of sectors.
n = 7 * 2048 + 100
open(work + "/hd/DATA.BIN", "wb").write(bytes((i * 13 + i // 2048) & 0xFF for i in range(n)))
# IP.BIN: the header fields, the boot file's name at 0x60, then a pattern to the end of its 16
# sectors (so that reads of them are worth comparing).
ip = bytearray((i * 31 + i // 2048) & 0xFF for i in range(32768))
fields = [(0x00, "SEGA SEGAKATANA "), (0x10, "VESTA           "), (0x20, "0000 GD-ROM1/1  "),
          (0x30, "JUE     "), (0x38, "0799A10 "), (0x40, "VST-0001  "), (0x4A, "V1.000"),
          (0x50, "20240101        "), (0x60, "1ST_READ.BIN    "), (0x70, "VESTA           "),
          (0x80, "VESTA DEMO TITLE".ljust(128))]
for at, text in fields:
    ip[at:at + len(text)] = text.encode("ascii")
open(work + "/ip.bin", "wb").write(ip)
PY
printf 'vesta demo title: single-density area\n' > "$work/sd/README.TXT"

# -C 0,45000 gives extents counted from the disc's LBA 0; the warning about -C without -M is
# expected.
genisoimage -quiet -no-pad -l -V VESTA_DEMO -G "$work/ip.bin" -C 0,45000 -o "$work/hd.iso" "$work/hd" 2> /dev/null
genisoimage -quiet -no-pad -l -V VESTA_DEMO_SD -o "$work/sd.iso" "$work/sd"

python3 "$rawsector" mode1 0 "$work/sd.iso" "$out/track01.bin"
python3 "$rawsector" mode1 45000 "$work/hd.iso" "$out/track03.bin"
# 0.2 s of tone, 16-bit little-endian stereo at 44,100 Hz: 15 sectors of 2352 bytes.
sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$out/track02.bin" synth 0.2 sine 440
sd_sectors=$(($(stat -c %s "$out/track01.bin") / 2352))
pregap=150

# The GDI's audio track starts where the CUE's INDEX 01 does: after the pregap, which only the
# CUE's file holds.
cat > "$out/demo.gdi" <<GDI
3
1 0 4 2352 track01.bin 0
2 $((sd_sectors + pregap)) 0 2352 track02.bin 0
3 45000 4 2352 track03.bin 0
GDI

cp "$out/track01.bin" "$out/demo (Track 1).bin"
{ head -c $((pregap * 2352)) /dev/zero; cat "$out/track02.bin"; } > "$out/demo (Track 2).bin"
cp "$out/track03.bin" "$out/demo (Track 3).bin"
cat > "$out/demo.cue" <<'CUE'
REM SINGLE-DENSITY AREA
FILE "demo (Track 1).bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE "demo (Track 2).bin" BINARY
  TRACK 02 AUDIO
    INDEX 00 00:00:00
    INDEX 01 00:02:00
REM HIGH-DENSITY AREA
FILE "demo (Track 3).bin" BINARY
  TRACK 03 MODE1/2352
    INDEX 01 00:00:00
CUE

# Both at once: each pads the layout to LBA 45000, which takes most of their time. The tests
# read every sector the title uses through them, so no separate verification is needed.
chdman createcd -f -i "$out/demo.gdi" -o "$out/demo.chd" > "$work/chd-gdi.log" 2>&1 &
gdi_job=$!
chdman createcd -f -i "$out/demo.cue" -o "$out/demo-cue.chd" > "$work/chd-cue.log" 2>&1 &
cue_job=$!
wait $gdi_job || { cat "$work/chd-gdi.log" >&2; exit 1; }
wait $cue_job || { cat "$work/chd-cue.log" >&2; exit 1; }

digest() { sha1sum | cut -d' ' -f1; }
sectors() {  # sectors FIRST COUNT: user bytes of high-density sectors, from LBA 45000 + FIRST
  dd if="$work/hd.iso" bs=2048 skip="$1" count="$2" status=none | digest
}
{
  for f in 1ST_READ.BIN OVL_A.BIN OVL_B.BIN PLUGIN.BIN DATA.BIN; do
    printf '%s %s %s\n' "$f" "$(digest < "$work/hd/$f")" "$(stat -c %s "$work/hd/$f")"
  done
  printf 'ip.bin %s 32768\n' "$(digest < "$work/ip.bin")"
  printf 'read3 %s 6144\n' "$(sectors 0 3)"
  printf 'read12 %s 24576\n' "$(sectors 3 12)"
} > "$out/expected.txt"

# The configuration that boots the title from the disc: no extracted boot file (an empty
# binary.path names the configuration's folder, which is not a file), the digest to check the
# disc's boot file against.
sha1=$(digest < "$bin")
python3 - "$toml" "$out/../demo-disc.toml" "$sha1" <<'PY'
import sys
src, dst, sha1 = sys.argv[1:]
text = open(src).read()
text = text.replace('image = "disc/demo.gdi"', 'image = "disc/demo.gdi"\nsha1_1st_read = "%s"' % sha1, 1)
text = text.replace('path = "demo.bin"', '# No extracted boot file: the empty path names this folder.\npath = ""', 1)
text = text.replace("The boot file is also taken from [binary].",
                    "The boot file comes from the disc,\n# checked against sha1_1st_read.", 1)
if 'sha1_1st_read' not in text or 'path = ""' not in text or "from [binary]" in text:
    sys.exit("make-disc.sh: demo.toml has changed shape; cannot derive demo-disc.toml")
open(dst, "w").write("# Generated by make-disc.sh: demo.toml booting from the disc.\n" + text)
PY
