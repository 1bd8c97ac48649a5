#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine (run as root).
# Safe to run again: it only installs what is missing.
set -euo pipefail

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgcrypt20-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
  googletest libgtest-dev python3 python3-cryptography locales zip unzip nginx)
cross_pkgs=(g++-mingw-w64-i686-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine32:i386 xvfb x11-utils xdotool imagemagick fonts-wqy-microhei fonts-wine
  libgnutls30:i386 libxrender1:i386 libxrandr2:i386 libxcomposite1:i386 libxi6:i386
  libxcursor1:i386 libxinerama1:i386 libxfixes3:i386 libxxf86vm1:i386)

missing=()
for p in "${native_pkgs[@]}" "${cross_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine under code page 936 and the GBK tests need the Chinese locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
  if [ "$(id -u)" = 0 ]; then
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
  fi
fi
