#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG sizes of the icon from its SVG (needs rsvg-convert from
# librsvg2-bin). The PNGs are kept in the repository; run this after editing
# the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$n" -h "$n" org.velmora.Velmora.svg -o "velmora-$n.png"
done
