#!/usr/bin/env bash
# A small drive whose free space the tests control: small-drive.sh start|stop FOLDER mounts
# (or unmounts) an ext2 file system of 1 KB blocks, 4 MB, at FOLDER. Needs root.
set -euo pipefail
action=${1:?usage: small-drive.sh start|stop FOLDER}
folder=${2:?usage: small-drive.sh start|stop FOLDER}
image="$folder.img"
if mountpoint -q "$folder"; then umount "$folder"; fi
rm -f "$image"
[ "$action" = stop ] && exit 0
mkdir -p "$folder"
truncate -s 4M "$image"
mke2fs -q -t ext2 -b 1024 -m 0 "$image"
mount -o loop "$image" "$folder"
chmod 777 "$folder"
