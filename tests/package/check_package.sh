#!/usr/bin/env bash
# Packs the built korvun into a Debian package in a scratch folder and checks
# it as apt would install it: the files where they belong, the run-time
# dependencies by name (those of the libraries korvun loads when first used
# among them), the unpacked korvun rendering an example and running a
# request script, and an outside program built against the unpacked
# library API (its header, archive and pkg-config file) playing one.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/korvun_*.deb 2>/dev/null | head -1)
[[ -n $deb ]] || fail "no korvun_*.deb made"
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/korvun ./usr/share/man/man1/korvun.1 \
         ./usr/share/korvun/examples/DEMO.MID ./usr/share/korvun/examples/DEMO.CMF \
         ./usr/share/korvun/examples/DEMO.VOC ./usr/share/korvun/examples/DEMO.WAV \
         ./usr/share/korvun/examples/requests/midi_to_mpu.req ./usr/share/korvun/examples/api/play_midi.cpp \
         ./usr/include/korvun/korvun.h ./usr/lib/libkorvun-api.a ./usr/lib/pkgconfig/korvun-api.pc \
         ./usr/lib/cmake/korvun/korvunConfig.cmake ./usr/lib/cmake/korvun/korvunConfigVersion.cmake; do
  grep -qxF "$f" <<< "$contents" || fail "missing $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for lib in libsdl2 libfluidsynth libsndfile1 libsoxr0 libadplug libasound2 libstdc++6; do
  grep -q "$lib" <<< "$depends" || fail "no dependency on $lib"
done
grep -q timgm6mb-soundfont <<< "$depends" || fail "no dependency on the default SoundFont"
[[ $(dpkg-deb -f "$deb" Package) == korvun ]] || fail "the package is not named korvun"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
# SDL2, FluidSynth and ALSA are opened when first used, not linked: the
# package depends on them by name above.
needed=$(objdump -p "$root/usr/bin/korvun" | awk '$1 == "NEEDED" {print $2}')
for lib in libSDL2 libfluidsynth libasound; do
  ! grep -q "^$lib" <<< "$needed" || fail "korvun links $lib, which it should load when first used"
done
mandoc -T lint "$root/usr/share/man/man1/korvun.1" || fail "the manual page does not lint clean"
"$root/usr/bin/korvun" -o "$scratch/x.wav" --duration 1 "$root/usr/share/korvun/examples/DEMO.MID" > /dev/null \
  || fail "the unpacked korvun did not render the example"
size=$(stat -c %s "$scratch/x.wav")
(( size > 100000 )) || fail "the render holds $size bytes"
echo "package: the unpacked korvun rendered DEMO.MID ($size bytes)"

examples=$root/usr/share/korvun/examples
"$root/usr/bin/korvun" --dir "$examples" --requests "$examples/requests/midi_to_mpu.req" --duration 1 \
  -o "$scratch/requests.wav" > "$scratch/requests.out" || fail "the unpacked korvun did not run the request script"
grep -q '^0.100 seq_play_midi(12) image=load("C:DEMO.MID") -> AX=0C00' "$scratch/requests.out" \
  || fail "the request script printed: $(cat "$scratch/requests.out")"
echo "package: the unpacked korvun ran midi_to_mpu.req"

export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
flags=$(pkg-config --cflags --libs korvun-api) || fail "pkg-config does not find korvun-api"
c++ -std=c++17 "$examples/api/play_midi.cpp" $flags -o "$scratch/play_midi" 2> "$scratch/cc.log" \
  || { cat "$scratch/cc.log" >&2; fail "play_midi.cpp does not build against the unpacked library"; }
"$scratch/play_midi" "$examples/DEMO.MID" "$scratch/api.wav" 1 > /dev/null || fail "play_midi did not play"
size=$(stat -c %s "$scratch/api.wav")
(( size > 100000 )) || fail "play_midi's render holds $size bytes"
echo "package: play_midi.cpp built against the unpacked library rendered DEMO.MID ($size bytes)"

# The same program found by CMake: find_package(korvun) and korvun::api.
mkdir -p "$scratch/outside"
cat > "$scratch/outside/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(outside CXX)
find_package(korvun 0.1 REQUIRED)
add_executable(play_midi ${EXAMPLE})
target_link_libraries(play_midi PRIVATE korvun::api)
CMAKE
cmake -S "$scratch/outside" -B "$scratch/outside/build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DEXAMPLE="$examples/api/play_midi.cpp" > "$scratch/cmake.log" 2>&1 \
  && cmake --build "$scratch/outside/build" >> "$scratch/cmake.log" 2>&1 \
  || { cat "$scratch/cmake.log" >&2; fail "find_package(korvun) does not build play_midi.cpp"; }
"$scratch/outside/build/play_midi" "$examples/DEMO.MID" "$scratch/cmake.wav" 1 > /dev/null \
  || fail "play_midi built by CMake did not play"
echo "package: play_midi.cpp built with find_package(korvun) rendered DEMO.MID"
