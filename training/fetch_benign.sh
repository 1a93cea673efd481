#!/usr/bin/env bash
# Fetches the benign corpus: Windows PE files that Debian ships (Wine's DLLs
# for amd64 and i386, Mono assemblies, other .NET libraries and KeePass,
# mingw-w64 runtime DLLs, NSIS stubs, EFI images, the -win32 tools, distlib
# launchers). Packages are downloaded with
# `apt-get download` and unpacked with `dpkg-deb -x`: no install scripts run.
# The i386 package lists live in a private apt state, the host's apt
# configuration is not touched.
#
#   training/fetch_benign.sh [WORK_DIR]      (default training/work)
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="${1:-$HERE/work}"
DEBS="$WORK/debs"
UNPACKED="$WORK/unpacked"
APT_STATE="$WORK/apt"
mkdir -p "$DEBS" "$UNPACKED" "$APT_STATE/lists/partial" "$APT_STATE/archives/partial"

apt_opts=(-o Dir::State::Lists="$APT_STATE/lists" -o Dir::Cache="$APT_STATE"
          -o Dir::Cache::archives="$APT_STATE/archives"
          -o APT::Architectures::=amd64 -o APT::Architectures::=i386
          -o APT::Sandbox::User=root -o Debug::NoLocking=1)
if [[ ! -f "$APT_STATE/.updated" ]]; then
  apt-get "${apt_opts[@]}" update -qq
  touch "$APT_STATE/.updated"
fi

# Source group of each package: training and evaluation are split by group.
declare -A GROUP
add() { local group="$1"; shift; for p in "$@"; do GROUP[$p]="$group"; done; }
add wine64 libwine
add wine32 libwine:i386
add mingw gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-i686-posix-runtime \
          libz-mingw-w64 mingw-w64-x86-64-dev mingw-w64-i686-dev
add nsis nsis nsis-common
add efi grub-efi-amd64-signed grub-efi-amd64-bin shim-signed shim-unsigned ipxe \
        systemd-boot-efi fwupd-amd64-signed memtest86+
add efi-extra refind syslinux-efi shim-helpers-amd64-signed \
             grub-efi-ia32-bin ipxe-qemu
add win32tools cpio-win32 gpgv-win32 gzip-win32 win32-loader
add gdbserver gdb-mingw-w64-target
add pylaunch python3-distlib python3-setuptools python3-pip-whl
# .NET libraries and programs built outside Mono's own tree, so that Mono's
# assemblies are not the only real .NET files.
add cil libboogie-cil libmono-cecil-cil libdnlib2.1-cil libdbus2.0-cil libgtk2.0-cil libgtk3.0-cil \
        libglib2.0-cil libhyena-cil libhexbox1.5-cil libleveldb1.2-cil libnewtonsoft-json-cil-dev \
        libnunit-cil-dev
# More of them, many small (bindings, plug-ins): held out, small .NET
# libraries without version information passed for our authors' C# programs.
add cil-extra libatk3.0-cil libayatana-appindicator3-0.1-cil libcairo1.10-cil libdb4o8.0-cil \
              libdbus-glib2.0-cil libgdata2.1-cil libgdk3.0-cil libgio3.0-cil libgkeyfile1.0-cil \
              libglade2.0-cil libglib3.0-cil libgpod-cil libgtk-dotnet3.0-cil libgtk-sharp-beans-cil \
              libicsharpcode-nrefactory5.0-cil libicsharpcode-nrefactory-csharp5.0-cil libkarma-cil \
              libmessagingmenu12.10-cil libnini1.1-cil libnotify3.0-cil libnuget-core-cil libopentk1.1-cil \
              libpango3.0-cil libsublib-cil libtaglib2.1-cil libtaoframework-openal1.1-cil \
              libtaoframework-sdl1.2-cil libzeitgeist0.8-cil
add keepass keepass2
# Signed kernels: their EFI images carry a compressed payload (high entropy,
# few imports) that must not pass for a packed program.
kernels=$(apt-cache "${apt_opts[@]}" depends linux-image-amd64 linux-image-cloud-amd64 \
            linux-image-rt-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2}' | sort -u)
add kernel $kernels
# Mono: every mono and libmono package that mono-complete pulls in.
mono=$(apt-cache "${apt_opts[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
         --no-breaks --no-replaces --no-enhances mono-complete 2>/dev/null |
       grep -v '^ ' | grep -E '^(libmono|mono-)' | grep -v ':i386' | sort -u)
add mono $mono

# One download call for everything missing (each apt-get start reads the
# whole package index, which is slow); one by one only if that fails.
wanted=()
for pkg in "${!GROUP[@]}"; do
  [[ -f "$UNPACKED/${GROUP[$pkg]}/${pkg//:/_}/.done" ]] || wanted+=("$pkg")
done
if ((${#wanted[@]})); then
  (cd "$DEBS" && apt-get "${apt_opts[@]}" download -qq "${wanted[@]}" >/dev/null 2>&1) || {
    for pkg in "${wanted[@]}"; do
      (cd "$DEBS" && apt-get "${apt_opts[@]}" download -qq "$pkg" >/dev/null 2>&1) ||
        echo "fetch_benign: $pkg not available, skipped" >&2
    done
  }
fi

for pkg in "${wanted[@]}"; do
  group="${GROUP[$pkg]}"
  target="$UNPACKED/$group/${pkg//:/_}"
  name="${pkg%%:*}"
  arch="amd64"; [[ "$pkg" == *:i386 ]] && arch="i386"
  deb=$(ls -t "$DEBS"/"${name}"_*_{"$arch",all}.deb 2>/dev/null | head -1 || true)
  [[ -n "$deb" ]] || { echo "fetch_benign: no file for $pkg" >&2; continue; }
  rm -rf "$target" && mkdir -p "$target"
  dpkg-deb -x "$deb" "$target"
  touch "$target/.done"
done
echo "fetch_benign: unpacked into $UNPACKED"
