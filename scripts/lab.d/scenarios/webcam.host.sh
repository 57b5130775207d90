# The webcam scenario's host side (sourced by scripts/lab): everything the disk scenario prepares
# (the camera's card, the button places), plus the camera's webcam personality: labcam, a USB/IP
# device built here as one static program so that the guest needs nothing but the kernel's drivers
# and Debian's usbip tool to attach it.
source "$LAB_REPO/scripts/lab.d/scenarios/disk.host.sh"
eval "lab_disk_scenario_prepare() $(declare -f lab_scenario_prepare | tail -n +2)"

lab_scenario_prepare() {
  local run=$1 prog=$LAB_SCRATCH/machine/root/usr/lib/tarsel
  lab_disk_scenario_prepare "$run"
  g++ -std=c++17 -O2 -Wall -static -pthread -o "$run/share/guest/labcam" \
    "$LAB_REPO/scripts/lab.d/camera/labcam.cpp" -ljpeg >"$run/labcam-build.log" 2>&1 ||
    { cat "$run/labcam-build.log" >&2; lab_fail "labcam did not build (g++, libjpeg62-turbo-dev)"; }
  # What GStreamer's device monitor makes of the kernel's devices (against the guest's own GStreamer).
  gcc -O2 -Wall -o "$run/share/guest/gstdevices" "$LAB_REPO/scripts/lab.d/camera/gstdevices.c" \
    $(pkg-config --cflags --libs gstreamer-1.0) >>"$run/labcam-build.log" 2>&1 ||
    { cat "$run/labcam-build.log" >&2; lab_fail "gstdevices did not build"; }
  local vid pid
  vid=$(lab_ini_value "$prog/USB_CAM.INI" DEVICE VID)
  pid=$(lab_ini_value "$prog/USB_CAM.INI" DEVICE PID)
  [ -n "$vid" ] && [ -n "$pid" ] || lab_fail "the installed USB_CAM.INI has no [DEVICE] VID and PID"
  local live_w live_h
  read -r live_w live_h < <(lab_bmp_size "$prog/skin/LiveView.bmp")
  cat >>"$run/share/guest/settings.sh" <<SETTINGS
LAB_LIVE_SIZE='${live_w}x$live_h'
LAB_WEBCAM_VID='$(echo "${vid#0x}" | tr 'A-F' 'a-f')'
LAB_WEBCAM_PID='$(echo "${pid#0x}" | tr 'A-F' 'a-f')'
LAB_WEBCAM_NAME='$(lab_ini_value "$prog/Tarsel.INI" CAPTURE_DEVICE Video)'
LAB_PREVIEW=($(lab_button_centre "$prog" BTN_LIVE_PREVIEW))
LAB_SNAPSHOT=($(lab_button_centre "$prog" BTN_LIVE_SNAPSHOT))
LAB_RECORD=($(lab_button_centre "$prog" BTN_LIVE_VIDEORECORD))
LAB_STOPRECORD=($(lab_button_centre "$prog" BTN_LIVE_STOPRECORD))
LAB_FORMAT=($(lab_button_centre "$prog" BTN_LIVE_VIDEOFORMAT))
LAB_SOURCE=($(lab_button_centre "$prog" BTN_LIVE_VIDEOSOURCE))
LAB_SETTING=($(lab_button_centre "$prog" BTN_LIVE_SETTING))
SETTINGS
}

# The recordings the guest brought back, judged with FFmpeg's tools: the 10 s clip has a video and an
# audio stream, as many frames as its rate gives for the length of its sound (within one), and each
# white picture (the camera's whole second) within one frame of the beep the microphone heard at the
# same moment; the clip of the camera pulled while recording plays to its end.
lab_scenario_check() {
  local run=$1 out=$1/share/out
  [ -s "$out/recording.avi" ] || lab_fail "no recording came back, or an empty one"
  ffprobe -v error -show_streams -show_format "$out/recording.avi" >"$run/recording.ffprobe" 2>&1 ||
    { cat "$run/recording.ffprobe" >&2; lab_fail "ffprobe cannot read the recording"; }
  grep -q '^codec_type=video' "$run/recording.ffprobe" || lab_fail "the recording has no video stream"
  grep -q '^codec_type=audio' "$run/recording.ffprobe" || lab_fail "the recording has no audio stream"
  python3 - "$out/recording.avi" >"$run/recording-check.txt" 2>&1 <<'PY' || { cat "$run/recording-check.txt" >&2; lab_fail "the 10 s recording"; }
import json, subprocess, sys
path = sys.argv[1]
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-of", "json", "-show_streams", path],
                                  capture_output=True, text=True, check=True).stdout)
video = next(s for s in probe["streams"] if s["codec_type"] == "video")
audio = next(s for s in probe["streams"] if s["codec_type"] == "audio")
num, den = (int(x) for x in video["r_frame_rate"].split("/"))
fps = num / den
frames = int(video["nb_read_frames"])
pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "16000", "-"],
                     capture_output=True, check=True).stdout
samples = [int.from_bytes(pcm[i:i + 2], "little", signed=True) for i in range(0, len(pcm) - 1, 2)]
seconds = len(samples) / 16000
print(f"video {video['codec_name']} {video['width']}x{video['height']} at {fps:.3f}/s: {frames} frames; "
      f"audio {audio['codec_name']} {audio.get('sample_rate')} Hz: {seconds:.3f} s")
ok = abs(frames - fps * seconds) <= 1
print(f"frames {frames} against rate x time {fps * seconds:.2f}: {'ok' if ok else 'NOT within 1'}")
# Mean brightness of each frame, from a small grey copy.
w, h = 32, 24
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", f"scale={w}:{h},format=gray",
                      "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
means = [sum(raw[i:i + w * h]) / (w * h) for i in range(0, len(raw) - w * h + 1, w * h)]
flashes = [i / fps for i, m in enumerate(means) if m > 200 and (i == 0 or means[i - 1] <= 200)]
# Beep onsets: the first sample of a loud stretch of at least 20 ms (a beep lasts 100 ms) that starts
# at least half a second after the last one. Single loud packets (1 ms) of a beep the device skipped
# past on the emulated bus are not beeps.
onsets, i, n = [], 0, len(samples)
while i < n:
    if abs(samples[i]) <= 3000:
        i += 1
        continue
    j = last = i
    while j < n and j - last < 160:  # loud, with no quiet longer than 10 ms
        if abs(samples[j]) > 3000: last = j
        j += 1
    if last - i >= 320 and (not onsets or i / 16000 - onsets[-1] >= 0.5): onsets.append(i / 16000)
    i = j
print("flashes at", " ".join(f"{t:.3f}" for t in flashes))
print("beeps at  ", " ".join(f"{t:.3f}" for t in onsets))
if len(flashes) < 5 or len(onsets) < 5:
    print("too few flashes or beeps to compare"); ok = False
offsets = []
for t in flashes:
    if not onsets: break
    b = min(onsets, key=lambda o: abs(o - t))
    if abs(b - t) < 0.5: offsets.append(b - t)
if offsets:
    worst = max(offsets, key=abs)
    print(f"flash-to-beep offsets (s): {' '.join(f'{o:+.3f}' for o in offsets)}; worst {worst:+.3f}, one frame {1 / fps:.3f}")
    if abs(worst) > 1 / fps: ok = False
    if len(offsets) < len(flashes) - 1: print("flashes without a beep"); ok = False
else:
    ok = False
sys.exit(0 if ok else 1)
PY
  sed 's/^/   /' "$run/recording-check.txt"
  [ -s "$out/pulled.avi" ] || lab_fail "the clip of the pulled camera did not come back, or came back empty"
  ffmpeg -v error -i "$out/pulled.avi" -f null - >"$run/pulled-decode.txt" 2>&1 ||
    { cat "$run/pulled-decode.txt" >&2; lab_fail "the clip of the pulled camera does not play"; }
  local pulled
  pulled=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out/pulled.avi")
  [ "${pulled:-0}" -gt 0 ] || lab_fail "the clip of the pulled camera has no frames"
  lab_ok "the pulled camera's clip plays: $pulled frames, decoded without an error"
  # How the stand-in camera fared: frames it had to skip (the guest took its URBs late) and unlinks
  # that came before their URB (held, and their URB never answered).
  [ -f "$out/labcam-stats.txt" ] && echo "   labcam: $(tr '\n' ' ' <"$out/labcam-stats.txt")"
  return 0
}
