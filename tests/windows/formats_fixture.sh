#!/usr/bin/env bash
# Makes one short clip in each format that cameras, phones and recorders write,
# with the build machine's own FFmpeg (Debian's, which has the encoders), for
# the formats table the Windows programs are checked against
# (formats_test.cpp). Each clip is a second of a test picture and, where the
# format carries sound, a tone.
#
# Writes the clips and clips.txt into FOLDER, one line a clip:
#   name width height frames channels rotation
# (the clip's picture as stored, its frame count, its sound's channels, 0
# without sound, and the rotation its display matrix asks for).
#
#   formats_fixture.sh FOLDER
set -euo pipefail
out=$1
command -v ffmpeg >/dev/null || { echo "formats: the build machine's ffmpeg is needed" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"

# clip NAME WIDTH HEIGHT RATE CHANNELS ROTATION FFMPEG-OUTPUT-ARGUMENTS...
# One second of picture at RATE frames a second, and of sound (48 kHz) when
# CHANNELS is above 0.
clip() {
  local name=$1 w=$2 h=$3 rate=$4 channels=$5 rotation=$6
  shift 6
  local in=(-f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate:duration=1")
  if [ "$channels" -gt 0 ]; then
    in+=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1")
    in+=(-ac "$channels")
  fi
  if ! ffmpeg -nostdin -v error -y "${in[@]}" "$@" "$out/$name" 2>"$out/$name.log"; then
    echo "formats: the build machine's ffmpeg could not make $name:" >&2
    cat "$out/$name.log" >&2
    exit 1
  fi
  # (FFmpeg drops a rotation given while encoding: it is set on a copy.)
  if [ "$rotation" != 0 ]; then
    mv "$out/$name" "$out/unturned-$name"
    ffmpeg -nostdin -v error -y -i "$out/unturned-$name" -c copy -metadata:s:v:0 rotate="$rotation" "$out/$name"
    rm "$out/unturned-$name"
  fi
  rm -f "$out/$name.log"
  echo "$name $w $h $rate $channels $rotation" >>"$out/clips.txt"
}

x264=(-c:v libx264 -preset ultrafast)
# MP4/MOV from cameras and phones: H.264 8- and 10-bit, 4:2:0 and 4:2:2 (as
# in XAVC and AVC-Intra), HEVC 8- and 10-bit, with AAC, PCM, ALAC, E-AC-3,
# MP3 sound.
clip h264-aac.mp4 320 240 25 2 0 "${x264[@]}" -pix_fmt yuv420p -c:a aac
clip h264-10bit-422-pcm24.mov 640 360 25 2 0 "${x264[@]}" -pix_fmt yuv422p10le -c:a pcm_s24le
clip h264-10bit-420-pcm16be.mov 320 240 30 2 0 "${x264[@]}" -pix_fmt yuv420p10le -c:a pcm_s16be
clip hevc-aac.mp4 320 240 25 2 0 -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p -tag:v hvc1 -c:a aac
clip hevc-10bit-pcm32.mov 320 240 25 2 0 -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -c:a pcm_s32le
clip h264-alac.mov 320 240 25 2 0 "${x264[@]}" -c:a alac
clip h264-eac3.mp4 320 240 25 6 0 "${x264[@]}" -c:a eac3
clip h264-mp3.mp4 320 240 25 2 0 "${x264[@]}" -c:a libmp3lame
clip h264-float.mov 320 240 25 2 0 "${x264[@]}" -c:a pcm_f32be
# A phone held upright: its picture stored on its side, the display matrix
# turning it.
clip phone-rotated.mp4 320 240 30 1 90 "${x264[@]}" -c:a aac
# Editing and broadcast: ProRes, DNxHD in MXF, DNxHR, MPEG-2 in MXF (XDCAM).
clip prores-pcm16.mov 320 240 25 2 0 -c:v prores_ks -profile:v 2 -c:a pcm_s16le
clip dnxhd-pcm24.mxf 1920 1080 25 1 0 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s24le
clip dnxhr-pcm16be.mov 640 360 25 2 0 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p -c:a pcm_s16be
clip xdcam-mpeg2.mxf 1280 720 25 1 0 -c:v mpeg2video -pix_fmt yuv422p -b:v 20M -c:a pcm_s16le
# Consumer camcorders: AVCHD (H.264 with AC-3 or Blu-ray PCM in MPEG-TS),
# HDV (MPEG-2 with MP2 in MPEG-TS), DV and DVCPRO HD.
clip avchd-ac3.mts 640 360 25 2 0 "${x264[@]}" -c:a ac3 -f mpegts
clip avchd-lpcm.m2ts 640 360 25 2 0 "${x264[@]}" -c:a pcm_bluray -f mpegts -mpegts_m2ts_mode 1
clip hdv-mpeg2.ts 1440 1080 25 2 0 -c:v mpeg2video -b:v 8M -c:a mp2 -f mpegts
clip dv-pcm.avi 720 576 25 2 0 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
clip dvcprohd.mov 960 720 50 0 0 -c:v dvvideo -pix_fmt yuv422p
# MPEG program streams: MPEG-1 with MP2 (its picture found by probing),
# MPEG-2 with AC-3.
clip mpeg1-mp2.mpg 352 288 25 2 0 -c:v mpeg1video -c:a mp2 -f mpeg
clip mpeg2-ac3.mpeg 720 576 25 2 0 -c:v mpeg2video -c:a ac3 -f vob
# Older cameras and phones: MPEG-4 Part 2, Motion JPEG, H.263 in 3GP.
clip mpeg4-mp3.avi 320 240 25 2 0 -c:v mpeg4 -c:a libmp3lame
clip mpeg4-aac.m4v 320 240 25 2 0 -c:v mpeg4 -c:a aac -f mp4
clip mjpeg-pcm8.avi 320 240 25 1 0 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_u8
clip h263-aac.3gp 352 288 25 1 0 -c:v h263 -c:a aac -ar 16000
# AMR-NB speech, as older phones record it beside H.263 in 3GP. There is no
# AMR encoder here, so the sound is written by hand: a second of frames of
# the 12.2 kbit/s mode (a header byte and 31 bytes of speech bits, which
# carry no check: the decoder plays noise), muxed as it is.
python3 - "$out/speech.amr" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "wb") as f:
    f.write(b"#!AMR\n")
    for _ in range(50):  # 20 ms a frame
        f.write(bytes([0x3C]) + bytes(random.getrandbits(8) for _ in range(31)))
PY
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25:duration=1" -i "$out/speech.amr" \
  -c:v h263 -c:a copy -shortest "$out/h263-amr.3gp"
rm "$out/speech.amr"
echo "h263-amr.3gp 352 288 25 1 0" >>"$out/clips.txt"
# The web's own: VP8, VP9 and AV1 with Vorbis, Opus and FLAC.
clip vp8-vorbis.webm 320 240 25 2 0 -c:v libvpx -deadline realtime -b:v 500k -c:a libvorbis
clip vp9-opus.webm 320 240 25 2 0 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k -c:a libopus
clip av1-flac.mkv 320 240 25 2 0 -c:v libaom-av1 -cpu-used 8 -row-mt 1 -c:a flac
clip h264-opus.mkv 320 240 25 2 0 "${x264[@]}" -c:a libopus
echo "formats: $(wc -l <"$out/clips.txt") clips made in $out"
