// SPDX-License-Identifier: GPL-3.0-or-later
// The WinUSB backend at its call boundary: discovery through SetupAPI,
// opening, the descriptor, the pipes with their time-outs, a silent unit, a
// short reply, a unit pulled out mid-exchange, and the device notices, with
// a scripted system behind the table of calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ScriptedWindows.h"
#include "common/UnitIdentity.h"
#include "registers/Frames.h"
#include "usb/Transport.h"
#include "usb/WinusbBackend.h"

namespace velmora {
namespace {

using testing::ScriptedMember;
using testing::ScriptedWindows;

// Runs the WinUSB backend and the transport on a scripted table of Windows calls and checks both
// the outcome and the calls made. A test first fills the scripted system with members and then
// calls transport(), which builds the backend on the system's call table and the transport on the
// backend. Discovery puts units into slots, and readRegisters() then runs one exchange with slot
// 0. The scripted system logs its calls as text, so order is checked by matching prefixes in that
// log, while faults set on a member or its simulated unit drive the failure paths.
constexpr char kPath0[] = R"(\\?\usb#vid_4242&pid_f2d6#0001#{bf1725ff-ff23-44bc-9e2c-bc26c41b5088})";
constexpr char kPath1[] = R"(\\?\usb#vid_4242&pid_f887#0002#{bf1725ff-ff23-44bc-9e2c-bc26c41b5088})";
constexpr char kPath2[] = R"(\\?\usb#vid_4242&pid_f2d6#0003#{bf1725ff-ff23-44bc-9e2c-bc26c41b5088})";

ScriptedMember member(const std::string& path, uint16_t productId = kUnitProductId, uint16_t release = 261) {
  ScriptedMember m;
  m.path = path;
  m.unit->productId = productId;
  m.unit->releaseNumber = release;
  m.unit->recordRequests = true;
  return m;
}

class WinusbTest : public ::testing::Test {
 protected:
  // The backend is made once the scripted system holds its members.
  Transport& transport() {
    // Built on first use, because the call table is taken from the system here: switches such as
    // setupApiLoads or noticesAvailable are set before the first call. A test that replaces the
    // system resets both pointers, and the next call builds a new pair.
    if (!backend) {
      backend = std::make_unique<WinusbBackend>(system.api());
      t = std::make_unique<Transport>(*backend);
      t->unitEntered = [this](int slot) { entered.push_back(slot); };
      t->accessDenied = [this](const std::string& device) { denied.push_back(device); };
    }
    return *t;
  }
  // A register read of slot 0 as the window sends it.
  bool readRegisters() {
    Transport& tr = transport();
    // Needs a discovery that has filled slot 0. The result is that of the exchange, so a time-out,
    // a short reply and a lost unit all come back as false.
    tr.select(0);
    writeRegisterReadHeader(tr.request());
    return tr.USB_Anforderung();
  }

  // Members are destroyed in reverse order, so at the end of a test the transport goes before the
  // backend it was built on, and the backend before the scripted system.
  ScriptedWindows system;
  std::unique_ptr<WinusbBackend> backend;
  std::unique_ptr<Transport> t;
  std::vector<int> entered;
  std::vector<std::string> denied;
};

TEST_F(WinusbTest, DiscoveryListsTheClassAndEntersTheFamilysUnitsByTheirDevicePath) {
  system.members = {member(kPath0), member(kPath1, kProductId2012), member(kPath2, kUnitProductId, 205)};
  EXPECT_TRUE(transport().USBEnumerate());

  ASSERT_FALSE(system.classDevsFlags.empty());
  for (uint32_t flags : system.classDevsFlags) EXPECT_EQ(flags, 0x12u);  // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE
  for (const platform::Guid& g : system.classesAsked) EXPECT_EQ(g, kDeviceInterfaceGuid);
  EXPECT_EQ(system.openSets, 0) << "every member list is released";
  // A count of one means that each entry point is looked up a single time, even though discovery
  // walks over three members.
  for (const char* entry : {"SetupDiDestroyDeviceInfoList", "SetupDiEnumDeviceInterfaces",
                            "SetupDiGetDeviceInterfaceDetailW", "SetupDiGetClassDevsW"})
    EXPECT_EQ(system.callsStartingWith(std::string("find ") + entry).size(), 1u) << entry;

  // The 2012 unit is opened, read and let go; the two others take slots 0 and 1.
  EXPECT_EQ(entered, (std::vector<int>{0, 1}));
  EXPECT_EQ(t->unitCount(), 2);
  EXPECT_EQ(t->slotPath(0), kPath0);
  EXPECT_EQ(t->slotPath(1), kPath2);
  // Compares only from the first colon on, so the test does not depend on the text before it. The
  // third member's release number 205 has to read as 2.05.
  EXPECT_EQ(t->slotLabel(1).substr(t->slotLabel(1).find(':')), ": USB Version 2.05 PID F2D6");
  EXPECT_EQ(system.openInterfaces(), 2u);
  EXPECT_EQ(system.openFiles(), 2u);
  // The device descriptor: type 1, index 0, US English, 18 bytes.
  ASSERT_EQ(system.descriptorRequests.size(), 3u);
  for (const std::string& r : system.descriptorRequests) EXPECT_EQ(r, "1 0 1033 18");
}

TEST_F(WinusbTest, WhatKeepsAMemberOutOfTheTable) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMember&)> spoil;
    // What the accessDenied callback must have reported; a member that fails for another reason is
    // skipped without a report, hence the empty lists.
    std::vector<std::string> deniedDevices;
  };
  const std::vector<Case> cases = {
      {"held by another program", [](ScriptedMember& m) { m.createError = platform::kErrorAccessDenied; },
       {kPath0}},
      {"gone before it was opened", [](ScriptedMember& m) { m.createError = platform::kErrorFileNotFound; }, {}},
      {"not a WinUSB device", [](ScriptedMember& m) { m.initializeFails = true; }, {}},
      {"short device descriptor", [](ScriptedMember& m) { m.descriptorLength = 8; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new system, backend and transport with empty logs, so that no handle
    // count or report carries over from the case before.
    system = ScriptedWindows();
    backend.reset();
    t.reset();
    entered.clear();
    denied.clear();
    system.members = {member(kPath0)};
    // Spoils the member already stored in the system, before transport() builds the backend and
    // discovery reaches it.
    c.spoil(system.members[0]);
    EXPECT_FALSE(transport().USBEnumerate());
    EXPECT_TRUE(entered.empty());
    EXPECT_EQ(denied, c.deniedDevices);
    EXPECT_EQ(system.openInterfaces(), 0u) << "nothing stays open";
    EXPECT_EQ(system.openFiles(), 0u);
  }
}

TEST_F(WinusbTest, WithoutSetupApiNoMemberIsAskedFor) {
  for (const bool libraryLoads : {false, true}) {
    SCOPED_TRACE(libraryLoads ? "an entry point missing" : "library missing");
    system = ScriptedWindows();
    backend.reset();
    t.reset();
    system.setupApiLoads = libraryLoads;
    // Matters in the second pass, where the library loads but one of its functions cannot be
    // found. Either way discovery must give up before it asks for a member list or opens a file.
    system.missingEntries = {"SetupDiGetDeviceInterfaceDetailW"};
    system.members = {member(kPath0)};
    EXPECT_FALSE(transport().USBEnumerate());
    EXPECT_TRUE(system.callsStartingWith("getClassDevs").empty());
    EXPECT_TRUE(system.callsStartingWith("createFile").empty());
  }
}

TEST_F(WinusbTest, AnExchangeSetsThePipeTimeOutBeforeItsTransfers) {
  system.members = {member(kPath0)};
  ASSERT_TRUE(transport().USBEnumerate());
  // Drops the calls made by discovery, so the positions found below belong to this one exchange.
  system.calls.clear();
  ASSERT_TRUE(readRegisters());
  ASSERT_EQ(system.members[0].unit->received.size(), 1u);
  EXPECT_EQ(system.members[0].unit->received[0], t->request());
  // Each pipe has a time-out of at most the second a request may take, set
  // before the pipe is used.
  const auto& calls = system.calls;
  // Gives the position of the first logged call that starts with the prefix, or -1 if there is
  // none. The prefixes for pipe 1 end in a space because "setPipeTimeout 1" alone would also match
  // the call for pipe 129.
  const auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1L;
  };
  // Checked first because a missing call gives -1, which would pass the "comes before" comparisons
  // that follow.
  ASSERT_GE(at("setPipeTimeout 1 "), 0);
  ASSERT_GE(at("setPipeTimeout 129 "), 0);
  EXPECT_LT(at("setPipeTimeout 1 "), at("writePipe 1 64"));
  EXPECT_LT(at("setPipeTimeout 129 "), at("readPipe 129 33"));
  // The lower bound leaves room for time already used up within the request's second, so the test
  // does not insist on exactly 1000.
  const uint32_t requestTimeout = system.pipeTimeoutMs.begin()->second;
  EXPECT_GT(requestTimeout, 900u);
  EXPECT_LE(requestTimeout, 1000u);

  // The live position waits 80 ms, as on Linux.
  t->timeouts.pollMs = 80;
  t->request()[0] = kSensorCommand;
  EXPECT_TRUE(t->USB_Anforderung_Sensormode());
  EXPECT_LE(system.pipeTimeoutMs.begin()->second, 80u);
  EXPECT_GT(system.pipeTimeoutMs.begin()->second, 40u);
}

TEST_F(WinusbTest, ASilentUnitTimesOutAndTheRestOfTheOperationLeavesItAlone) {
  system.members = {member(kPath0)};
  ASSERT_TRUE(transport().USBEnumerate());
  // The fault is keyed by the request's first byte, which is 2 for a register read, so discovery
  // is not disturbed by it.
  system.members[0].unit->faults[2].noReply = true;
  const RegisterImage33 before = t->registerReply();
  {
    // The scope ties the two reads into one operation: once the first has failed, the second must
    // return false without writing to the pipe. The unchanged count of writePipe calls proves it.
    Transport::Sequence operation(*t);
    EXPECT_FALSE(readRegisters());
    EXPECT_EQ(backend->lastPipeStatus(t->s.DeviceTable[0].InterfaceHandle), -ETIMEDOUT);
    EXPECT_EQ(t->registerReply(), before) << "nothing came, nothing changed";
    const size_t writes = system.callsStartingWith("writePipe").size();
    EXPECT_FALSE(readRegisters());
    EXPECT_EQ(system.callsStartingWith("writePipe").size(), writes) << "no second request to a silent unit";
    EXPECT_TRUE(operation.anyFailed());
  }
}

TEST_F(WinusbTest, AShortReplyFillsOnlyWhatCameAndFails) {
  system.members = {member(kPath0)};
  ASSERT_TRUE(transport().USBEnumerate());
  // Fills the buffer with a marker so that untouched bytes can be told apart. With a reply of 10
  // bytes, bytes 0 to 9 are overwritten and bytes 10 to 32 keep 0xEE.
  t->registerReply().fill(0xEE);
  system.members[0].unit->faults[2].replyLength = 10;
  EXPECT_FALSE(readRegisters());
  const RegisterImage33& r = t->registerReply();
  EXPECT_NE(r[0], 0xEE);
  for (size_t i = 10; i < r.size(); ++i) EXPECT_EQ(r[i], 0xEE) << "byte " << i;
}

TEST_F(WinusbTest, AUnitPulledOutMidExchangeFailsItAndIsReported) {
  system.members = {member(kPath0)};
  ASSERT_TRUE(transport().USBEnumerate());
  std::vector<DeviceNotice> notices;
  backend->setNoticeCallback([&](const DeviceNotice& n) { notices.push_back(n); });
  // The request goes out; the unit is gone before its reply is read.
  system.members[0].unit->onRequest = [this](const std::array<uint8_t, 64>&) {
    system.members[0].present = false;
    if (system.notice) system.notice(false);
  };
  EXPECT_FALSE(readRegisters());
  EXPECT_EQ(backend->lastPipeStatus(t->s.DeviceTable[0].InterfaceHandle), -ENODEV);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].eventType, kDbtDeviceRemoveComplete);
  // Closing frees every interface before any file is closed.
  system.calls.clear();
  t->USBClose();
  // The handles outlive the unit, so closing must still release both: one interface and one file
  // for the single slot.
  ASSERT_EQ(system.calls.size(), 2u);
  EXPECT_EQ(system.calls[0].rfind("freeInterface", 0), 0u);
  EXPECT_EQ(system.calls[1].rfind("closeHandle", 0), 0u);
  // A new discovery no longer finds it.
  t->forgetUnits();
  EXPECT_FALSE(t->USBEnumerate());
}

TEST_F(WinusbTest, NoticesOfTheClassArriveAsDeviceInterfaceNoticesUntilTheReceiverIsRemoved) {
  transport();
  std::vector<DeviceNotice> notices;
  backend->setNoticeCallback([&](const DeviceNotice& n) { notices.push_back(n); });
  ASSERT_TRUE(system.notice);
  // No discovery runs in this test, so the class last asked for comes from the registration for
  // notices.
  EXPECT_EQ(system.classesAsked.back(), kDeviceInterfaceGuid);
  system.notice(true);
  system.notice(false);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].eventType, kDbtDeviceArrival);
  EXPECT_EQ(notices[1].eventType, kDbtDeviceRemoveComplete);
  for (const DeviceNotice& n : notices) {
    EXPECT_EQ(n.deviceType, kDbtDevtypDeviceInterface);
    EXPECT_EQ(n.classGuid, kDeviceInterfaceGuid);
  }
  // An empty callback takes the receiver away: the registration is undone exactly once and the
  // system is left with nothing to call.
  backend->setNoticeCallback({});
  EXPECT_EQ(system.callsStartingWith("unregisterNotices").size(), 1u);
  EXPECT_FALSE(system.notice);
}

TEST_F(WinusbTest, WithoutTheSystemsNoticesTheBackendStillWorks) {
  // Set before transport() builds the backend. Registering a callback then has no effect on
  // discovery or exchanges, which must both succeed.
  system.noticesAvailable = false;
  system.members = {member(kPath0)};
  transport();
  backend->setNoticeCallback([](const DeviceNotice&) {});
  EXPECT_TRUE(t->USBEnumerate());
  EXPECT_TRUE(readRegisters());
}

TEST(WinusbStatus, SystemErrorsBecomeTheTransportsStatuses) {
  const struct {
    // Five different errors count as a lost unit, and only the semaphore time-out in this table
    // becomes -ETIMEDOUT. Code 87 stands for an error without a meaning of its own here and ends
    // as -EIO.
    uint32_t error;
    int status;
  } cases[] = {
      {0, 0},
      {platform::kErrorSemTimeout, -ETIMEDOUT},
      {platform::kErrorDeviceNotConnected, -ENODEV},
      {platform::kErrorBadCommand, -ENODEV},
      {platform::kErrorGenFailure, -ENODEV},
      {platform::kErrorOperationAborted, -ENODEV},
      {platform::kErrorInvalidHandle, -ENODEV},
      {87, -EIO},  // ERROR_INVALID_PARAMETER
  };
  for (const auto& c : cases) EXPECT_EQ(WinusbBackend::statusOfError(c.error), c.status) << c.error;
}

}  // namespace
}  // namespace velmora
