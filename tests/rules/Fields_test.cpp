// SPDX-License-Identifier: GPL-3.0-or-later
// The table of setting fields against the compositions and decodes that
// carry the fields into and out of the frames.
#include "parameters/Fields.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "parameters/ParameterFrames.h"
#include "parameters/ParameterRules.h"
#include "registers/RegisterRules.h"

namespace velmora {
namespace {

// Kinds whose value is an on/off state held in masked bits, which is what encodeSwitch and
// decodeSwitch work with. The round-trip test skips the other kinds.
bool isBitField(const FieldRow& f) {
  return f.kind == FieldKind::Switch || f.kind == FieldKind::Digit || f.kind == FieldKind::Size;
}

TEST(FieldTable, EachFieldHasOneRowWithItsOwnNames) {
  std::set<FieldId> ids;
  std::set<std::string> names, labels, keys;
  for (const FieldRow& f : fieldTable()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(ids.insert(f.id).second) << "a second row";
    // Compares addresses: the lookup by id has to return the row inside the table itself, not a
    // copy or another row.
    EXPECT_EQ(&fieldRow(f.id), &f);
    EXPECT_TRUE(names.insert(f.name).second);
    EXPECT_TRUE(labels.insert(f.label).second);
    // Both keys of a row go into one set, so a key may not repeat as either kind of key in this or
    // another row. A null key means that the row has none and is skipped.
    for (const char* key : {f.jsonKey, f.jsonKeyShown})
      if (key) EXPECT_TRUE(keys.insert(key).second) << key;
    // A value the window keeps in a check box is read from it.
    EXPECT_EQ(f.setting != nullptr, f.kind == FieldKind::Switch || f.kind == FieldKind::Digit);
    // A derived field has no bytes of its own, which is why the test for shared bits can leave it
    // out.
    if (f.home == FieldHome::Derived) EXPECT_EQ(f.count, 0);
  }
  // Counts on ids numbered from 0 without gaps and on TtlVariant as the last one. An id added
  // behind it must take its place here, or a missing row would go unnoticed.
  EXPECT_EQ(ids.size(), static_cast<size_t>(FieldId::TtlVariant) + 1);
}

TEST(FieldTable, NoTwoFieldsShareABit) {
  // Per home and byte, the bits a field claims.
  std::map<std::pair<FieldHome, int>, std::pair<uint8_t, std::string>> claimed;
  for (const FieldRow& f : fieldTable()) {
    if (f.home == FieldHome::Derived) continue;
    SCOPED_TRACE(f.name);
    EXPECT_NE(f.mask, 0);
    // encodeSwitch carries over the old bits in 'keep'. If these overlapped the mask, the old
    // value could leak into the new one.
    EXPECT_EQ(f.keep & f.mask, 0) << "a write keeps bits of its own";
    EXPECT_EQ(f.on & ~f.mask, 0) << "'on' outside the field's bits";
    // Register fields and memory fields have separate byte ranges, so the same byte number in two
    // homes is no clash. The home is part of the map key for this reason.
    const int end = f.home == FieldHome::Register ? kRegisterCount : 64;
    EXPECT_GE(f.byte, 0);
    EXPECT_LE(f.byte + f.count, end);
    // A field of several bytes claims the same mask in each of them.
    for (int k = f.byte; k < f.byte + f.count; ++k) {
      // The map creates an empty entry on first access, so a byte nobody has claimed starts with
      // no bits and no owner.
      auto& [bits, owner] = claimed[{f.home, k}];
      EXPECT_EQ(bits & f.mask, 0) << "byte " << k << " also belongs to " << owner;
      bits |= f.mask;
      // Owners are collected by name so that a clash report lists all fields that already use the
      // byte, not just the last one.
      owner += std::string(owner.empty() ? "" : ", ") + f.name;
    }
  }
}

TEST(FieldTable, BitFieldsRoundTripThroughEveryByte) {
  for (const FieldRow& f : fieldTable()) {
    if (!isBitField(f)) continue;
    SCOPED_TRACE(f.name);
    // Runs through all 256 old bytes, as the result may depend on the old content only through the
    // kept bits.
    for (int old = 0; old < 256; ++old)
      for (bool on : {false, true}) {
        const uint8_t b = encodeSwitch(f, on, static_cast<uint8_t>(old));
        ASSERT_EQ(decodeSwitch(f, b), on) << "old " << old;
        ASSERT_EQ(b & f.keep, old & f.keep) << "old " << old;
        // Bits that are neither kept nor the field's own must come out as 0, whatever the old byte
        // had there.
        ASSERT_EQ(b & ~(f.keep | f.mask), 0) << "old " << old;
      }
  }
}

// The parameter frame of the composition carries each switch as its row
// encodes it, and the decode of that frame as an image shows the same
// switches again; the other switches stand the other way, so a switch read
// from its neighbour's byte shows.
TEST(FieldTable, SwitchesGoThroughTheParameterFrameAndBack) {
  for (const FieldRow& f : fieldTable()) {
    if (f.kind != FieldKind::Switch) continue;
    ASSERT_EQ(f.home, FieldHome::ParameterMemory) << f.name;
    for (bool on : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (on ? " on" : " off"));
      ResolutionState res;
      uint8_t mode = 1;
      int32_t ttl = 0;
      RegisterImage33 shadow{};
      Frame64 image{}, request{};
      // The XOR gives each byte of the image a different value, so kept bits taken from the wrong
      // byte are likely to show.
      for (int k = 0; k < 64; ++k) image[k] = static_cast<uint8_t>(0x5A ^ k);
      // The settings start opposite to the one under test, which is then set through the member
      // pointer of its row.
      CompositionInputs in{!on, !on, !on, !on, 1, "7", "1", '.'};
      in.*f.setting = on;
      CompositionState st{res, mode, ttl, shadow, image, request};
      Einstellung_auswerten(in, st);
      // Field bytes count from the start of the parameter memory. The request has the command byte
      // in front, so everything in it sits one place higher.
      EXPECT_EQ(request[1 + f.byte], encodeSwitch(f, on, image[f.byte]));

      Frame64 readBack{};
      // Drops the command byte, which turns the written frame into the image that a later read
      // would give. The last byte stays zero.
      for (int k = 0; k + 1 < 64; ++k) readBack[k] = request[k + 1];
      for (bool applyReferenceRun : {false, true}) {
        CompositionInputs out{false, false, false, false, 1, "", "", '.'};
        // Starts from the opposite value, so the check can tell a switch that was set from one
        // that was left alone.
        out.*f.setting = !on;
        applyParameterImage(readBack, applyReferenceRun, out);
        // Some fields are shown by every read, others only when applyReferenceRun is true. In the
        // second group the switch must keep its old value when the flag is false.
        const bool shown = f.firstReadSets || applyReferenceRun;
        EXPECT_EQ(out.*f.setting, shown ? on : !on) << "applyReferenceRun " << applyReferenceRun;
        // Neighbours are checked only where the decode sets them. The skipped ones still hold the
        // false they were created with, which says nothing about the frame.
        for (const FieldRow& g : fieldTable())
          if (g.kind == FieldKind::Switch && g.id != f.id && (g.firstReadSets || applyReferenceRun))
            EXPECT_EQ(out.*g.setting, !on) << g.name;
      }
    }
  }
}

TEST(FieldTable, RegisterFieldsAreTheBitsTheRegisterDecodeReads) {
  const FieldRow& direction = fieldRow(FieldId::CountingDirection);
  const FieldRow& resolution = fieldRow(FieldId::Resolution);
  const FieldRow& width = fieldRow(FieldId::CounterWidth);
  ASSERT_EQ(direction.home, FieldHome::Register);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto reg = static_cast<uint8_t>(b);
    ResolutionState st;
    // The same byte goes in for both register arguments, so a single loop takes the direction bits
    // and the resolution bits through all 256 values.
    const RegisterDecode d = decodeRegisters(reg, reg, st);
    EXPECT_EQ(d.directionTicked, decodeSwitch(direction, reg));
    const auto entry = lookupResolution(reg & resolution.mask);
    // A bit pattern without an entry in the resolution table must give -1, meaning no selection,
    // rather than the nearest or the previous entry.
    EXPECT_EQ(d.selectEntry, entry ? entry->listEntry : -1);
    // The state is new in each round, so CountBits can only be non-zero here if this decode has
    // set it.
    EXPECT_EQ(st.CountBits != 0, (reg & width.mask) != 0);
  }
  // The register frame carries the direction as its row writes it, bit 4 set.
  for (bool on : {false, true})
    for (int old : {0x00, 0xFF, 0x20, 0xCF}) {
      ResolutionState res;
      uint8_t mode = 0;
      int32_t ttl = 0;
      RegisterImage33 shadow{};
      // The old value comes from the shadow and the new one is written back there. The start
      // values differ in which bits are set, so wrongly kept or cleared bits show.
      shadow[direction.byte] = static_cast<uint8_t>(old);
      Frame64 image{}, request{};
      // Entry -1 leaves the resolution unselected, and the first switch is the counting direction
      // under test.
      CompositionInputs in{on, false, false, false, -1, "1", "1", '.'};
      CompositionState st{res, mode, ttl, shadow, image, request};
      Einstellung_auswerten(in, st);
      EXPECT_EQ(shadow[direction.byte], encodeSwitch(direction, on, static_cast<uint8_t>(old)) | 0x10)
          << on << " " << old;
    }
}

TEST(FieldTable, MemoryFieldsAreTheBytesTheImageDecodesRead) {
  Frame64 image{};
  // The step of 7 is odd, so all 64 bytes differ and a field read from a wrong offset cannot match
  // by accident.
  for (int k = 0; k < 64; ++k) image[k] = static_cast<uint8_t>(k * 7 + 3);
  const FieldRow& spacing = fieldRow(FieldId::PeriodSpacing);
  // The period spacing is a 16-bit number with its low byte first.
  EXPECT_EQ(periodSpacingUm(image), image[spacing.byte] + 256u * image[spacing.byte + 1]);
  const FieldRow& serial = fieldRow(FieldId::SerialNumber);
  const auto bytes = serialBytes(image);
  // Must hold before the loop below, which indexes the returned bytes with the count from the
  // table.
  ASSERT_EQ(static_cast<size_t>(serial.count), bytes.size());
  for (int i = 0; i < serial.count; ++i) EXPECT_EQ(bytes[i], image[serial.byte + i]) << i;
  CompositionInputs in{false, false, false, false, -1, "", "", '.'};
  applyParameterImage(image, true, in);
  EXPECT_EQ(in.axisText, std::to_string(image[fieldRow(FieldId::AxisNumber).byte]));
}

}  // namespace
}  // namespace velmora
