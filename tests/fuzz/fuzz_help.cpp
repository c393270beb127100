// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: a help file as the viewer reads it. Opening, every object,
// the page titles, the topic and keyword lookups.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "app/help/ChmArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::ChmArchive archive;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (!archive.openData(bytes, QStringLiteral("fuzz.chm"))) {
    if (archive.errorString().isEmpty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (const QString& object : archive.objects()) {
    if (!archive.read(object)) __builtin_trap();  // listed, so readable
    archive.pageTitle(object);
  }
  archive.findTopic(QStringLiteral("Willkommen"));
  archive.findKeyword(QStringLiteral("Wilkommen"));
  archive.read(archive.defaultTopic());
  return 0;
}
