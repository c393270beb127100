// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry: the tests need umockdev's preload library (umockdev-wrapper);
// without it they are skipped with CTest's skip code.
#include "Preload.h"

int main(int argc, char** argv) { return velmora::testing::runUnderUmockdev(argc, argv); }
