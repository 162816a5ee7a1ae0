#!/usr/bin/env bash
# Installs the Debian packages zelta needs, only those that are missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libniftiio-dev libnifti2-dev libznz-dev zlib1g-dev
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libxml2-utils
  libdeflate-dev libopenmpi-dev openmpi-bin
  mricron-data python3-nibabel python3-numpy python3-scipy
  help2man dpkg-dev xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
