#!/usr/bin/env bash
# The application's speed and memory figures, each against its goal. Builds Release with the
# benchmarks, then runs the real Harnix with a test profile (--qa-profile --qa-data-dir in a
# temporary home) under an Xvfb and openbox of its own and a private D-Bus session:
#   copy -> stored (median of 50 xclip copies: text, 1 MiB PNG, 8 MiB PNG; and of 50 texts copied
#   on a headless sway with XWayland, run as an unprivileged user, where also how many of 20 copies
#   made 30 and 100 ms apart are stored), start-up to the ready
#   line with 10,000 clips and with a 120 MB history (and to that history opened in the background),
#   launch to the first stored copy on a first start
#   over 10,000 clips (copies every 25 ms from the launch), resident memory of the process tree after
#   those starts (and its peak during the 120 MB start) and with 200 images of 1 MiB; and, in
#   process, at 100,000 clips a keystroke in the history panel to the updated list (also right
#   after a burst of 100 copies) and the main thread's time for a capture beside the panel (also
#   with the panel's list on screen, its layout and repaint counted), and the
#   archive's opening against a raw decryption of the same bytes in the same iterations.
# Not run by CI: the figures depend on the machine. Run it when the machine is otherwise idle.
# Usage: Benchmarks/app-figures.sh [build folder]   (needs Xvfb, openbox, xclip, sway,
# dbus-run-session, python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-figures"}
jobs=${JOBS:-4}

for tool in Xvfb openbox xclip sway dbus-run-session python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "app-figures: $tool is missing" >&2; exit 1; }
done

"$root/Benchmarks/configure-release.sh" "$build" >/dev/null
ninja -C "$build" -j "$jobs" Harnix TambrelOCRWorker AppStartupBenchmark HistoryWindowBenchmark ArchiveBenchmark

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
chmod 777 "$results" # the Wayland run writes its figures as another user
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each program on its own: the application benchmark starts its own X server and window manager;
# the private session bus is the application's desktop bus.
dbus-run-session -- "$build/Benchmarks/AppStartupBenchmark" \
    --benchmark_out="$results/app.json" --benchmark_out_format=json
"$root/Tests/EndToEnd/run-as-desktop-user.sh" "$build/Sources/Tambrel/Harnix" \
    "$build/Sources/Tambrel/TambrelOCRWorker" -- "$build/Benchmarks/AppStartupBenchmark" --wayland \
    --benchmark_filter='BM_CopyToStored/MiB:0|BM_CopiesApartStored' --benchmark_out="$results/wayland.json" \
    --benchmark_out_format=json
QT_QPA_PLATFORM=offscreen "$build/Benchmarks/HistoryWindowBenchmark" \
    --benchmark_filter='BM_Keystroke100k|BM_CaptureWhileShown100k|BM_CaptureWhileVisible100k|BM_KeystrokeAfterBurst100k' \
    --benchmark_out="$results/panel.json" --benchmark_out_format=json
"$build/Benchmarks/ArchiveBenchmark" \
    --benchmark_filter='BM_OpenHistoryInPlace|BM_ReadAndOpenHistoryFile' \
    --benchmark_out="$results/archive.json" --benchmark_out_format=json

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" <<'PYTHON'
import json, sys, pathlib

runs = {}
for path in pathlib.Path(sys.argv[1]).glob("*.json"):
    prefix = "wayland:" if path.name == "wayland.json" else ""
    for run in json.loads(path.read_text())["benchmarks"]:
        parts = run["name"].split("/")
        runs[prefix + parts[0] + ("/" + parts[1] if len(parts) > 1 and (parts[1].startswith("MiB:") or parts[1].startswith("ms:")) else "")] = run

def get(name, key):
    run = runs.get(name)
    return None if run is None else run.get(key)

def ms(name):
    run = runs.get(name)
    if run is None:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale

startup_10k = "BM_StartUpToReadyWith10000Clips"
startup_120 = "BM_StartUpToReadyWith120MBHistory"
images = "BM_ResidentWith200Images1MiB"
# The raw in-place decryption is timed in the same iterations as the opening.
raw = (get("BM_OpenHistoryInPlace", "raw_decrypt_GBps") or 0) * 1e9
opened = get("BM_OpenHistoryInPlace", "bytes_per_second")
rows = [
    ("copy -> stored, text (median of 50)", get("BM_CopyToStored/MiB:0", "median_ms"), "ms", "<=", 50),
    ("copy -> stored, 1 MiB PNG (median of 50)", get("BM_CopyToStored/MiB:1", "median_ms"), "ms", "<=", 150),
    ("copy -> stored, 8 MiB PNG (median of 50)", get("BM_CopyToStored/MiB:8", "median_ms"), "ms", "<=", 700),
    ("copy -> stored, text on Wayland (median of 50)", get("wayland:BM_CopyToStored/MiB:0", "median_ms"), "ms", "<=", 50),
    ("Wayland copies 30 ms apart stored, of 20", get("wayland:BM_CopiesApartStored/ms:30", "stored_of_20"), "", ">=", 20),
    ("Wayland copies 100 ms apart stored, of 20", get("wayland:BM_CopiesApartStored/ms:100", "stored_of_20"), "", ">=",
     20),
    ("start-up to ready, 10,000 clips (mean of 5)", ms(startup_10k), "ms", "<=", 250),
    ("launch to first stored copy, first start, 10,000 clips (mean of 3)",
     ms("BM_LaunchToFirstStoredCopyWith10000Clips"), "ms", "<=", 300),
    ("copies made after the ready line and lost, same runs",
     get("BM_LaunchToFirstStoredCopyWith10000Clips", "lost_after_ready"), "", "<=", 0),
    ("resident memory of the process tree after it", get(startup_10k, "resident_MiB"), "MiB", "<=", 55e6 / 2**20),
    ("resident memory with 200 images of 1 MiB, share of their size",
     get(images, "of_images"), "x", "<=", 1.2),
    ("keystroke to updated list, 100,000 clips", ms("BM_Keystroke100k"), "ms", "<=", 16),
    ("capture beside the panel, main thread, 100,000 clips", ms("BM_CaptureWhileShown100k"), "ms", "<=", 4),
    ("capture with the panel on screen, main thread's processor time", ms("BM_CaptureWhileVisible100k"), "ms", "<=", 4),
    ("keystroke to updated list after a burst of 100 copies", ms("BM_KeystrokeAfterBurst100k"), "ms", "<=", 16),
    ("start-up to ready, 120 MB history (mean of 3)", ms(startup_120), "ms", "<=", 300),
    ("launch to the history opened in the background, same runs", get(startup_120, "open_ms"), "ms", "<=", 300),
    ("peak resident memory until then, share of the archive's size", get(startup_120, "peak_of_archive"), "x",
     "<=", 1.5),
    ("archive open rate, share of raw in-place decryption",
     None if not raw or not opened else opened / raw, "x", ">=", 0.4),
]
print()
print(f"{'figure':<66}{'measured':>12}  goal")
for label, value, unit, relation, goal in rows:
    if value is None:
        print(f"{label:<66}{'(none)':>12}  {relation} {goal:g} {unit}")
        continue
    met = value <= goal if relation == "<=" else value >= goal
    print(f"{label:<66}{value:>10.2f} {unit:<3} {relation} {goal:.3g} {unit}  {'met' if met else 'MISSED'}")
print(f"(120 MB history: archive {get(startup_120, 'archive_MB') or 0:.0f} MB, resident "
      f"{get(startup_120, 'resident_MiB') or 0:.0f} MiB; 200 images: resident "
      f"{get(images, 'resident_MiB') or 0:.0f} MiB of {get(images, 'images_MiB') or 0:.0f} MiB)")
PYTHON
