#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command inside a small VM that boots Debian's own kernel with a
# real ALSA sequencer: "Midi Through" (snd-seq-dummy) and four raw-MIDI-backed
# ports (snd-virmidi). The machine's / is mounted read-only over 9p, with
# proc, sys, dev and a fresh tmpfs on /tmp inside; the command runs in the
# current folder with the host's paths. The folders named with --keep (the
# build folder, when it lies under /tmp) are bound back over the tmpfs, and
# the run's own folder is writable (KV_VM_OUT inside). Prints what the command
# prints and exits with its exit code.
#
#   scripts/alsa-vm.sh [--keep DIR]... [--usb N] [--] command [args...]
#
# --usb N: before the command, loads a USB host and device controller in
# software with N ports (dummy_hcd, its UDCs dummy_udc.0 to N-1), the
# gadget framework with its MIDI function (libcomposite, usb_f_midi) and the
# host's USB audio driver with the sequencer's bridge to raw MIDI devices
# (snd-usb-audio, snd-seq-midi), and mounts configfs at /sys/kernel/config:
# a gadget made there and bound to a UDC is a USB MIDI device plugged in.
# Modules come from the VM kernel's own tree (KV_VM_MODULES inside, for
# modprobe -d).
#
# The kernel and the initrd are made once into $KV_VM_CACHE (default
# build-vm/ beside this script's folder). Needs qemu-system-x86,
# busybox-static, cpio, kmod (scripts/setup.sh installs them). No KVM: the
# kernel runs under TCG, which boots in a few seconds. KV_VM_CPU names the
# emulated processor (default max; Wine needs one without SMAP, see
# tests/windows/winmm-in-vm.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${KV_VM_CACHE:-$here/build-vm}
keep=()
usb=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep+=("$(cd "$2" && pwd)"); shift 2 ;;
    --usb) usb=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--keep DIR]... [--usb N] [--] command [args...]" >&2; exit 2; }
case "$usb" in ''|*[!0-9]*) echo "alsa-vm: --usb takes a number of ports" >&2; exit 2 ;; esac

modules_wanted=(virtio_pci 9pnet_virtio 9p snd-seq-dummy snd-virmidi)

make_image() {
  mkdir -p "$cache"
  local package version
  package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  [ -n "$package" ] || { echo "alsa-vm: no kernel package found (apt-get update?)" >&2; exit 1; }
  version=${package#linux-image-}
  if [ ! -f "$cache/kernel/boot/vmlinuz-$version" ]; then
    rm -rf "$cache/kernel" "$cache"/*.deb
    (cd "$cache" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
    dpkg -x "$cache"/"$package"_*.deb "$cache/kernel"
    rm -f "$cache"/*.deb
  fi
  local moddir
  for moddir in "$cache/kernel"/{usr/,}lib/modules/"$version" ""; do [ -d "$moddir" ] && break; done
  [ -n "$moddir" ] || { echo "alsa-vm: no modules in $package" >&2; exit 1; }
  local base=${moddir%/lib/modules/$version}
  depmod -b "$base" "$version"

  local root="$cache/initrd-root"
  rm -rf "$root"
  mkdir -p "$root"/{bin,modules,proc,sys,dev,mnt,keep}
  cp /bin/busybox "$root/bin/busybox"
  # In load order, decompressed: busybox's insmod takes plain modules.
  local n=0 line path
  while read -r line; do
    case "$line" in
      insmod\ *)
        path=$(echo "$line" | awk '{print $2}')
        n=$((n + 1))
        case "$path" in
          *.xz) xz -dc "$path" ;;
          *.zst) zstd -dc "$path" ;;
          *) cat "$path" ;;
        esac > "$root/modules/$(printf '%02d' "$n")-$(basename "${path%%.ko*}").ko"
        ;;
    esac
  done < <(for m in "${modules_wanted[@]}"; do modprobe -d "$base" -S "$version" --show-depends "$m"; done |
           awk '{print $1, $2}' | awk '!seen[$0]++')
  cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in /modules/*.ko; do insmod "$m" || echo "alsa-vm: could not load $m"; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 hostroot /mnt
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 run /keep
. /keep/vm-env
# Folders under /tmp that the tmpfs would hide.
i=0
for d in $KV_VM_KEEP; do
  i=$((i + 1)); mkdir -p /k$i; mount --bind "/mnt$d" /k$i
done
mount -t proc proc /mnt/proc
mount -t sysfs sys /mnt/sys
mount -t devtmpfs dev /mnt/dev
mkdir -p /mnt/dev/pts /mnt/dev/shm
mount -t devpts devpts /mnt/dev/pts
mount -t tmpfs tmpfs /mnt/dev/shm
mount -t tmpfs tmpfs /mnt/tmp
mount -t tmpfs tmpfs /mnt/run
mount -t tmpfs tmpfs /mnt/root
i=0
for d in $KV_VM_KEEP; do
  i=$((i + 1)); mkdir -p "/mnt$d"; mount --move /k$i "/mnt$d"
done
mkdir -p "/mnt$KV_VM_OUT"
mount --move /keep "/mnt$KV_VM_OUT"
chroot /mnt /bin/sh -c 'cd "$KV_VM_CWD" && /bin/sh "$KV_VM_OUT/vm-command"'
echo "$?" > "/mnt$KV_VM_OUT/exit-code"
sync
poweroff -f
INIT
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$cache/initrd.gz"
  cp "$cache/kernel/boot/vmlinuz-$version" "$cache/vmlinuz"
  echo "$version" > "$cache/version"
}

[ -f "$cache/initrd.gz" ] && [ -f "$cache/vmlinuz" ] || make_image
# The kernel's module tree, read by modprobe inside, under the tmpfs too.
if [ "$usb" -gt 0 ]; then case "$(cd "$cache" && pwd)" in /tmp/*) keep+=("$(cd "$cache" && pwd)") ;; esac; fi

run=$(mktemp -d /tmp/kv-vm.XXXXXX)
trap 'rm -rf "$run"' EXIT
{
  printf 'export KV_VM_OUT=%q\n' "$run"
  printf 'export KV_VM_CWD=%q\n' "$PWD"
  printf 'export KV_VM_KEEP=%q\n' "${keep[*]:-}"
} > "$run/vm-env"
{
  echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8'
  # The caller's test settings reach the command.
  for v in QT_QPA_PLATFORM CI GTEST_FILTER TSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!v:-}" ] && printf 'export %s=%q\n' "$v" "${!v}"
  done
  if [ "$usb" -gt 0 ]; then
    version=$(cat "$cache/version")
    for modules in "$cache/kernel/usr" "$cache/kernel"; do [ -d "$modules/lib/modules/$version" ] && break; done
    modules=$(cd "$modules" && pwd)
    printf 'export KV_VM_MODULES=%q\n' "$modules"
    printf 'for m in configfs "dummy_hcd num=%d" libcomposite usb_f_midi snd-usb-audio snd-seq-midi; do\n' "$usb"
    echo '  modprobe -d "$KV_VM_MODULES" $m || { echo "alsa-vm: could not load $m" >&2; exit 1; }'
    echo 'done'
    echo 'mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || exit 1'
  fi
  printf '%q ' "$@"
  echo
} > "$run/vm-command"

qemu-system-x86_64 -accel tcg -cpu "${KV_VM_CPU:-max}" -smp 2 -m 3G -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$run",mount_tag=run,security_model=none,multidevs=remap </dev/null

[ -f "$run/exit-code" ] || { echo "alsa-vm: the command did not finish inside the VM" >&2; exit 1; }
exit "$(cat "$run/exit-code")"
