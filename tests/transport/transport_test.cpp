// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery, opening and closing, and the request exchange, on simulated units.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/RuntimeError.h"
#include "sim/SimBackend.h"
#include "usb/Transport.h"

namespace velmora {
namespace {

// Drives Transport against a simulated backend and checks its state, its callbacks and what the
// units received. The fixture collects messages and entered slots in vectors; plug() adds a unit,
// and USBEnumerate() then has to run before an exchange can reach it. Tests put a command in byte
// 0 of RequestFrame and call one of two exchanges: USB_Anforderung fills RegisterImage,
// USB_Anforderung_Sensormode fills ReplyFrame. Misbehaviour is scripted through a unit's faults,
// keyed by that command byte. Before a second discovery the tests call USBClose() and set
// DeviceCount back to 0 themselves.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() {
    t.showMessage = [this](const std::string& m) { messages.push_back(m); };
    t.unitEntered = [this](int slot) { entered.push_back(slot); };
  }
  // The backend and the test share the unit, so a test can change its faults or read its registers
  // after plugging it in. The defaults are a unit that discovery accepts.
  std::shared_ptr<sim::SimUnit> plug(uint16_t productId = 0xF2D6, uint16_t release = 261) {
    auto u = std::make_shared<sim::SimUnit>();
    u->productId = productId;
    u->releaseNumber = release;
    backend.plug(u, false);
    return u;
  }
  sim::SimBackend backend;
  Transport t{backend};
  std::vector<std::string> messages;
  std::vector<int> entered;
};

TEST_F(TransportTest, NoUnitRecognisesNothing) {
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
  EXPECT_TRUE(entered.empty());
  // The library counts as loaded even though discovery found nothing.
  EXPECT_EQ(t.s.SetupApiLoadCount, 1);
}

TEST_F(TransportTest, TwoUnitsTakeSlotsZeroAndOne) {
  plug(0xF2D6, 261);
  plug(0xF2D6, 209);
  EXPECT_TRUE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 2);
  EXPECT_EQ(entered, (std::vector<int>{0, 1}));
  EXPECT_EQ(t.s.DeviceTable[0].ReleaseNumber, 261);
  EXPECT_EQ(t.s.DeviceTable[1].ReleaseNumber, 209);
  EXPECT_NE(t.s.DeviceTable[1].InterfaceHandle, kInvalidHandle);
  EXPECT_NE(t.s.DeviceTable[1].FileHandle, kInvalidHandle);
}

TEST_F(TransportTest, ForeignProductIdIsNotEnteredAndDiscoveryMovesOn) {
  plug(63623, 105);
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
  // Its numbers stay in the first free slot, and its handles are released.
  EXPECT_EQ(t.s.DeviceTable[0].ProductId, 63623);
  EXPECT_EQ(t.s.DeviceTable[0].ReleaseNumber, 105);
  EXPECT_EQ(backend.openHandles(), 0);

  // A unit of ours behind the foreign one is still found.
  t.USBClose();
  plug(0xF2D6, 261);
  // USBClose() leaves the count as it was, so it is reset here for the new discovery to start
  // again at slot 0.
  t.s.DeviceCount = 0;
  EXPECT_TRUE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 1);
  // The foreign unit is still plugged in ahead of ours. Its numbers in slot 0 are overwritten
  // because that slot was not taken.
  EXPECT_EQ(t.s.DeviceTable[0].ProductId, 62166);
}

// Counts the backend's discovery calls; every answer is the simulated one.
class CountingBackend : public sim::SimBackend {
 public:
  int lists = 0, listsDestroyed = 0, opens = 0, descriptors = 0;
  std::vector<std::string> opened;
  Handle getClassDevs() override {
    // Counted before the call is passed on, so a call that fails is counted as well.
    ++lists;
    return SimBackend::getClassDevs();
  }
  void destroyDeviceInfoList(Handle set) override {
    ++listsDestroyed;
    SimBackend::destroyDeviceInfoList(set);
  }
  Handle createFile(const std::string& path) override {
    ++opens;
    opened.push_back(path);
    return SimBackend::createFile(path);
  }
  bool getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& d) override {
    ++descriptors;
    return SimBackend::getDeviceDescriptor(iface, d);
  }
};

TEST(TransportDiscovery, ListsTheMembersOnceAndOpensEachOnce) {
  struct Case {
    int ours, others;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 3}, Case{8, 8}, Case{40, 10}}) {
    SCOPED_TRACE(std::to_string(c.ours) + "+" + std::to_string(c.others));
    CountingBackend backend;
    // Another family member between each of ours, so the order is visible.
    std::vector<uint16_t> releases;
    // For 2 ours and 3 others the order becomes ours, other, ours, other, other. The release
    // numbers 300 and 301 then tell which unit landed in which slot.
    for (int i = 0; i < std::max(c.ours, c.others); ++i) {
      if (i < c.ours) {
        auto u = std::make_shared<sim::SimUnit>();
        u->releaseNumber = static_cast<uint16_t>(300 + i);
        backend.plug(u, false);
        releases.push_back(u->releaseNumber);
      }
      if (i < c.others) {
        auto u = std::make_shared<sim::SimUnit>();
        u->productId = 63623;
        backend.plug(u, false);
      }
    }
    Transport t{backend};
    std::vector<int> entered;
    t.unitEntered = [&](int slot) { entered.push_back(slot); };
    EXPECT_EQ(t.USBEnumerate(), c.ours > 0);
    ASSERT_EQ(t.s.DeviceCount, c.ours);
    for (int i = 0; i < c.ours; ++i) {
      EXPECT_EQ(entered[static_cast<size_t>(i)], i);
      EXPECT_EQ(t.s.DeviceTable[static_cast<size_t>(i)].ReleaseNumber, releases[static_cast<size_t>(i)]);
    }
    // One list serves the whole discovery, however many members it holds, and it is given back
    // once.
    EXPECT_EQ(backend.lists, 1);
    EXPECT_EQ(backend.listsDestroyed, 1);
    const int members = c.ours + c.others;
    EXPECT_EQ(backend.opens, members);
    // Foreign members are opened and asked for their descriptor too, since their product id is
    // known only from that.
    EXPECT_EQ(backend.descriptors, members);
    // Every member once, in member order.
    std::vector<std::string> unique(backend.opened);
    // Sorting brings equal paths together, and std::unique returns the end only if there were
    // none. The copy leaves the recorded order alone.
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
    // Only our units stay open.
    EXPECT_EQ(backend.openHandles(), 2 * c.ours);

    // The next discovery (after an arrival) lists once more.
    t.USBClose();
    t.s.DeviceCount = 0;
    EXPECT_EQ(t.USBEnumerate(), c.ours > 0);
    EXPECT_EQ(backend.lists, 2);
    EXPECT_EQ(backend.listsDestroyed, 2);
    EXPECT_EQ(t.s.DeviceCount, c.ours);
  }
}

TEST_F(TransportTest, SixtyFifthUnitIsNotEntered) {
  // One more than the table holds: slots 0 to 63 fill up and the last unit is left out without
  // making discovery fail.
  for (int i = 0; i < 65; ++i) plug();
  EXPECT_TRUE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 64);
  EXPECT_EQ(entered.size(), 64u);
}

TEST_F(TransportTest, UnitThatCannotBeOpenedEndsDiscovery) {
  plug();
  backend.openFails = true;
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
  // A failed open must not leave a handle behind.
  EXPECT_EQ(backend.openHandles(), 0);
}

TEST_F(TransportTest, CloseReleasesEverythingAndSlotZeroReadsClosed) {
  plug();
  plug();
  ASSERT_TRUE(t.USBEnumerate());
  t.USBClose();
  EXPECT_EQ(backend.openHandles(), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.s.DeviceTable[i].InterfaceHandle, kInvalidHandle);
    EXPECT_EQ(t.s.DeviceTable[i].FileHandle, kInvalidHandle);
    // This is 2^32 - 1, which a 16-bit product id cannot reach, so a closed slot is not mistaken
    // for an accepted unit.
    EXPECT_EQ(t.s.DeviceTable[i].ProductId, 4294967295.0);
  }
  EXPECT_EQ(t.s.DeviceCount, 2);  // the callers reset it
  EXPECT_EQ(t.s.DeviceTable[0].ProductId == kAcceptedProductId, false);
}

TEST_F(TransportTest, LoadCountLooksEntryPointsUpOnceAndModuleOnce) {
  EXPECT_TRUE(t.LoadSetupApi());
  EXPECT_TRUE(t.LoadSetupApi());
  EXPECT_EQ(backend.moduleLoads, 1);
  // The second call finds the library already loaded and looks nothing up: four lookups in all,
  // not eight.
  EXPECT_EQ(backend.entryPointLookups, 4);
  t.USBClose();
  // A single USBClose() brings the count to 0, although LoadSetupApi() ran twice.
  EXPECT_EQ(t.s.SetupApiLoadCount, 0);
  EXPECT_TRUE(t.LoadSetupApi());
  EXPECT_EQ(backend.moduleLoads, 1);
  // Closing forgets the entry points but not the module: four more lookups make eight, while the
  // module load stays at one.
  EXPECT_EQ(backend.entryPointLookups, 8);
}

TEST_F(TransportTest, MissingEntryPointFindsNoUnit) {
  plug();
  backend.entryPointsAvailable = false;
  EXPECT_FALSE(t.LoadSetupApi());
  // A load that failed halfway must not count, or the next call would take the entry points as
  // found.
  EXPECT_EQ(t.s.SetupApiLoadCount, 0);
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
}

TEST_F(TransportTest, NotConnectedMessageIsShownOncePerRun) {
  EXPECT_FALSE(t.USB_Anforderung());
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  plug();
  ASSERT_TRUE(t.USBEnumerate());
  t.USBClose();
  // The message is not armed again by a unit that came and went: three failed requests, before and
  // after it, give one message.
  EXPECT_FALSE(t.USB_Anforderung());
  EXPECT_EQ(messages, (std::vector<std::string>{"Device nicht verbunden"}));
}

TEST_F(TransportTest, SelectedIndexOutOfRangeIsARangeError) {
  // -1 and 64 lie just outside the slots 0 to 63. The range is checked before the connection,
  // which is why no message appears although no unit is open.
  t.s.SelectedIndex = -1;
  EXPECT_THROW(t.USB_Anforderung(), ERangeError);
  t.s.SelectedIndex = 64;
  EXPECT_THROW(t.USB_Anforderung_Sensormode(), ERangeError);
  EXPECT_TRUE(messages.empty());
}

TEST_F(TransportTest, EachExchangeFillsOnlyItsOwnBuffer) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  // The fill pattern shows a write to the wrong buffer: the register read must leave all of it
  // standing.
  t.s.ReplyFrame.fill(0xAA);
  t.s.RequestFrame[0] = 2;
  ASSERT_TRUE(t.USB_Anforderung());
  EXPECT_EQ(t.s.RegisterImage[0], u->registers[0]);
  for (uint8_t b : t.s.ReplyFrame) ASSERT_EQ(b, 0xAA);

  t.s.RegisterImage.fill(0x55);
  t.s.RequestFrame[0] = 4;
  ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  // A complete sensor reply ends with a comma in its last byte, so this also shows that all 64
  // bytes arrived.
  EXPECT_EQ(t.s.ReplyFrame[63], ',');
  for (uint8_t b : t.s.RegisterImage) ASSERT_EQ(b, 0x55);
}

TEST_F(TransportTest, ShortReplyKeepsTheRestOfTheBufferAndReportsFailure) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  t.s.RegisterImage.fill(0x77);
  // Ten of the 33 register bytes arrive. They are stored, the other 23 keep the fill value, and
  // the call still returns false.
  u->faults[2].replyLength = 10;
  t.s.RequestFrame[0] = 2;
  EXPECT_FALSE(t.USB_Anforderung());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.s.RegisterImage[i], u->registers[i]);
  for (int i = 10; i < 33; ++i) EXPECT_EQ(t.s.RegisterImage[i], 0x77);
}

TEST_F(TransportTest, UnitThatNeverAnswersIsAFailedTransfer) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  u->faults[6].noReply = true;
  t.s.ReplyFrame.fill(0x11);
  t.s.RequestFrame[0] = 6;
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  for (uint8_t b : t.s.ReplyFrame) ASSERT_EQ(b, 0x11);
  // The message belongs to a slot that is not open; an open unit that stays silent is reported by
  // the return value alone.
  EXPECT_TRUE(messages.empty());
}

TEST_F(TransportTest, LateReplyIsReadOffAndEveryLaterExchangeGetsItsOwn) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  // One table row per failure that leaves a reply behind.
  for (uint8_t late : {6, 4, 2}) {
    u->faults[late].late = true;
    t.s.RequestFrame[0] = late;
    // Command 2 is answered with the register image and so uses the other exchange.
    EXPECT_FALSE(late == 2 ? t.USB_Anforderung() : t.USB_Anforderung_Sensormode()) << int(late);
    // From here on the unit behaves, so the one thing that could disturb the next exchanges is the
    // reply left behind.
    u->faults.clear();
    // Alternating the two kinds of exchange exposes a shift: if the old reply were taken for the
    // new one, each call would get its predecessor's answer.
    for (int i = 0; i < 3; ++i) {
      t.s.RequestFrame[0] = 4;
      ASSERT_TRUE(t.USB_Anforderung_Sensormode()) << int(late);
      EXPECT_EQ(t.s.ReplyFrame[63], ',') << int(late);
      t.s.RequestFrame[0] = 2;
      ASSERT_TRUE(t.USB_Anforderung()) << int(late);
      EXPECT_EQ(t.s.RegisterImage[16], 0) << int(late);
      EXPECT_EQ(t.s.RegisterImage[0], u->registers[0]) << int(late);
    }
  }
}

TEST_F(TransportTest, PollAndRequestsHaveTheirOwnTimeOut) {
  plug();
  ASSERT_TRUE(t.USBEnumerate());
  // Patient by default, as the command line wants it.
  EXPECT_EQ(t.timeouts.requestMs, kTransferTimeoutMs);
  EXPECT_EQ(t.timeouts.pollMs, kTransferTimeoutMs);
  // Request and reply share one time-out: each gets what is left of it.
  t.timeouts = {200, 50};
  struct Row {
    uint8_t command;
    // The time-out seen must lie above one bound and at or below the other. For command 3 that is
    // more than 50 and up to 200 ms, which rules out the poll's time-out.
    unsigned atMost, above;
  };
  for (const Row& r : {Row{6, 50, 0}, Row{3, 200, 50}, Row{4, 200, 50}, Row{5, 200, 50},
                       Row{16, 200, 50}, Row{2, 200, 50}}) {
    t.s.RequestFrame[0] = r.command;
    r.command == 2 || r.command == 5 || r.command == 16 ? t.USB_Anforderung()
                                                        : t.USB_Anforderung_Sensormode();
    EXPECT_LE(backend.lastWriteTimeoutMs, r.atMost) << int(r.command);
    EXPECT_GT(backend.lastWriteTimeoutMs, r.above) << int(r.command);
    // The read gets what the write left over, so it can never be given more than the write was.
    EXPECT_LE(backend.lastReadTimeoutMs, backend.lastWriteTimeoutMs) << int(r.command);
    EXPECT_GT(backend.lastReadTimeoutMs, 0u) << int(r.command);
  }
}

TEST_F(TransportTest, UnitTheUserMayNotOpenIsReportedOncePerArrival) {
  auto refused = plug();
  refused->accessDenied = true;
  std::vector<std::string> denied;
  t.accessDenied = [&](const std::string& device) { denied.push_back(device); };
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
  // The text names the device and its ids in hexadecimal; the number after "sim:" changes when the
  // unit is plugged in again.
  EXPECT_EQ(denied, (std::vector<std::string>{"sim:0 (1234:f2d6)"}));
  // Discovery runs again (another unit came or went): the same unit is not
  // reported again.
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(denied.size(), 1u);
  // Once access is granted it opens; refused again later, it is news again.
  refused->accessDenied = false;
  // The successful open clears the note that this unit was reported, so the next refusal counts as
  // news.
  EXPECT_TRUE(t.USBEnumerate());
  t.USBClose();
  t.s.DeviceCount = 0;
  refused->accessDenied = true;
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(denied.size(), 2u);
  // Unplugged and plugged in again.
  backend.unplug(refused, false);
  // This discovery runs while the unit is absent, so its departure is seen. Plugged in again it
  // comes back as sim:1 and is reported a third time.
  EXPECT_FALSE(t.USBEnumerate());
  backend.plug(refused, false);
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(denied, (std::vector<std::string>{"sim:0 (1234:f2d6)", "sim:0 (1234:f2d6)",
                                              "sim:1 (1234:f2d6)"}));
  // A unit that fails to open for another reason is not reported.
  t.accessDenied = nullptr;
  backend.unplug(refused, false);
  plug();
  // The open now fails without access being denied, and the handler must stay silent.
  backend.openFails = true;
  std::vector<std::string> none;
  t.accessDenied = [&](const std::string& device) { none.push_back(device); };
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_TRUE(none.empty());
}

// Commands of the requests a unit received, in order.
std::vector<int> commands(const sim::SimUnit& u) {
  std::vector<int> out;
  for (const auto& r : u.received) out.push_back(r[0]);
  return out;
}

TEST_F(TransportTest, SequenceSkipsWhatFollowsAnExchangeWithoutAnswer) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  struct Row {
    const char* name;
    // Run only after the unit's faults are cleared, so that a row starts from a healthy unit plus
    // its own fault.
    std::function<void()> breakIt;
    std::vector<int> sent;  // by the sequence 2, 6 (a poll), 5, 4
    bool failed;
  };
  const Row rows[] = {
      {"healthy", [] {}, {2, 6, 5, 4}, false},
      // Nothing came back: the rest is skipped, a poll still goes out.
      {"no reply", [&] { u->faults[2].noReply = true; }, {2, 6}, true},
      {"late reply", [&] { u->faults[2].late = true; }, {2, 6}, true},
      // The unit answered, if short: the rest goes on.
      {"short reply", [&] { u->faults[2].replyLength = 20; }, {2, 6, 5, 4}, true},
      {"later exchange without reply", [&] { u->faults[5].noReply = true; }, {2, 6, 5}, true},
      {"poll without reply", [&] { u->faults[6].noReply = true; }, {2, 6, 5, 4}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    u->received.clear();
    u->faults.clear();
    // This has to follow the clearing above, which would otherwise wipe the fault it sets.
    r.breakIt();
    bool failed = false;
    {
      Transport::Sequence outer(t);
      t.s.RequestFrame[0] = 2;
      t.USB_Anforderung();
      {
        // The end of this inner scope must not end the skipping. After a request 2 without answer,
        // commands 5 and 4 stay unsent although the inner sequence is over, which leaves {2, 6}.
        Transport::Sequence inner(t);  // belongs to the outer one
        t.s.RequestFrame[0] = 6;
        // The poll is sent even while the rest is skipped, and its own failure neither starts the
        // skipping nor counts in anyFailed().
        t.USB_Anforderung_Sensormode();
      }
      t.s.RequestFrame[0] = 5;
      t.USB_Anforderung();
      t.s.RequestFrame[0] = 4;
      t.USB_Anforderung_Sensormode();
      // Asked inside the block, because outer ends with it.
      failed = outer.anyFailed();
    }
    EXPECT_EQ(commands(*u), r.sent);
    EXPECT_EQ(failed, r.failed);
    // After the sequence, requests go out again.
    u->faults.clear();
    // Leaving the block ended the sequence, so this request must reach the unit and get its own
    // reply.
    t.s.RequestFrame[0] = 4;
    EXPECT_TRUE(t.USB_Anforderung_Sensormode());
    EXPECT_EQ(t.s.ReplyFrame[63], ',');
  }
}

TEST_F(TransportTest, SequenceOnAClosedSlotFailsWithOneMessage) {
  // No unit is plugged in, so both requests fail on the closed slot. The sequence records that,
  // and the message still comes once.
  Transport::Sequence seq(t);
  t.s.RequestFrame[0] = 2;
  EXPECT_FALSE(t.USB_Anforderung());
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  EXPECT_TRUE(seq.anyFailed());
  EXPECT_EQ(messages, (std::vector<std::string>{"Device nicht verbunden"}));
}

TEST_F(TransportTest, RequestGoesOutWholeWithBytesAsLeft) {
  auto u = plug();
  ASSERT_TRUE(t.USBEnumerate());
  t.s.RequestFrame[0] = 4;
  // Set once, before the first request. The second one changes byte 0 alone and must still carry
  // these, because an exchange leaves the request frame as it was.
  t.s.RequestFrame[11] = 1;
  t.s.RequestFrame[40] = 9;
  t.USB_Anforderung_Sensormode();
  t.s.RequestFrame[0] = 6;
  t.USB_Anforderung_Sensormode();
  ASSERT_EQ(u->received.size(), 2u);
  EXPECT_EQ(u->received[1][0], 6);
  EXPECT_EQ(u->received[1][11], 1);
  EXPECT_EQ(u->received[1][40], 9);
}

TEST_F(TransportTest, DeviceLabelUsesModelOfStartAndSelectedSlot) {
  plug(0xF2D6, 261);
  ASSERT_TRUE(t.USBEnumerate());
  // The model name is fixed here from slot 0 and stays when another slot is selected; version and
  // product id follow SelectedIndex. Release 261 prints as 2.61 and 62166 as F2D6.
  t.SetModelName(t.s.DeviceTable[0].ProductId);
  EXPECT_EQ(t.USBVersionText(), "Velmora 2016: USB Version 2.61 PID F2D6");
  // A fresh slot without a unit.
  t.s.SelectedIndex = 1;
  // A slot never used reads 0, unlike one that was closed, which holds 4294967295.
  EXPECT_EQ(t.USBVersionText(), "Velmora 2016: USB Version 0.00 PID 0000");
}

}  // namespace
}  // namespace velmora
