#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the German locale (de_DE.UTF-8), as our users' machines have it,
# so that the tests run where the system's messages come in German.
set -euo pipefail
if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends locales >/dev/null
fi
$SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
$SUDO locale-gen >/dev/null
