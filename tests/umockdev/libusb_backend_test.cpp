// SPDX-License-Identifier: GPL-3.0-or-later
// The libusb backend and the transport against USB devices emulated by
// umockdev, answered by the simulated unit's firmware model.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EmulatedDevice.h"
#include "usb/LibusbBackend.h"
#include "usb/Transport.h"

namespace velmora {
namespace {

using testing::DeviceLayout;
using testing::EmulatedDevice;

std::shared_ptr<sim::SimUnit> unitWith(uint16_t productId, uint16_t release = 261) {
  auto u = std::make_shared<sim::SimUnit>();
  u->productId = productId;
  u->releaseNumber = release;
  return u;
}

DeviceLayout at(int bus, int address, const char* port) {
  DeviceLayout s;
  s.bus = bus;
  s.address = address;
  s.port = port;
  return s;
}

class LibusbUmockdev : public ::testing::Test {
 protected:
  // The testbed must exist before libusb starts, so the backend comes later.
  void SetUp() override { testbed = umockdev_testbed_new(); }
  void TearDown() override {
    transport.reset();
    backend.reset();
    devices.clear();
    g_object_unref(testbed);
  }

  EmulatedDevice& add(const DeviceLayout& layout, std::shared_ptr<sim::SimUnit> unit) {
    devices.push_back(std::make_unique<EmulatedDevice>(testbed, layout, std::move(unit)));
    return *devices.back();
  }

  Transport& open() {
    backend = std::make_unique<LibusbBackend>();
    transport = std::make_unique<Transport>(*backend);
    return *transport;
  }

  // Paths of the class members the backend lists, in member order.
  std::vector<std::string> members() {
    std::vector<std::string> paths;
    EXPECT_TRUE(backend->loadEnumerationModule());
    const Handle set = backend->getClassDevs();
    EXPECT_NE(set, kInvalidHandle);
    for (uint32_t i = 0; backend->enumDeviceInterface(set, i); ++i)
      paths.push_back(backend->getDeviceInterfacePath(set, i));
    backend->destroyDeviceInfoList(set);
    return paths;
  }

  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  std::unique_ptr<LibusbBackend> backend;
  std::unique_ptr<Transport> transport;
};

TEST_F(LibusbUmockdev, DiscoveryEntersOnlyTheUnitAndReadsItsDescriptor) {
  DeviceLayout storage = at(1, 2, "2");
  storage.interfaceClass = 0x08;  // mass-storage-like interface
  add(storage, unitWith(62166));
  DeviceLayout otherPipes = at(1, 3, "3");
  otherPipes.outEndpoint = 0x02;
  otherPipes.inEndpoint = 0x82;
  add(otherPipes, unitWith(62166));
  DeviceLayout unit = at(1, 5, "4");
  add(unit, unitWith(62166, 261));

  Transport& t = open();
  EXPECT_TRUE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 1);
  EXPECT_EQ(t.s.DeviceTable[0].ProductId, 62166);
  EXPECT_EQ(t.s.DeviceTable[0].ReleaseNumber, 261);
  EXPECT_EQ(t.slotPath(0), "usb:1-4");
  EXPECT_EQ(members(), (std::vector<std::string>{"usb:1-4"}));
  t.USBClose();
  EXPECT_EQ(t.s.DeviceTable[0].InterfaceHandle, kInvalidHandle);
}

TEST_F(LibusbUmockdev, ClassGuidInMsOs20DescriptorsMakesAMember) {
  DeviceLayout declared = at(1, 6, "6");
  declared.bcdUsb = 0x0210;
  declared.declareClassGuid = true;
  add(declared, unitWith(0x1234, 0x0100));
  DeviceLayout silent = at(1, 5, "5");  // has a BOS request but no descriptor set
  silent.bcdUsb = 0x0210;
  add(silent, unitWith(0x1235));

  Transport& t = open();
  EXPECT_EQ(members(), (std::vector<std::string>{"usb:1-6"}));
  // A member of another product id is opened, read and released, not entered.
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_EQ(t.s.DeviceCount, 0);
  EXPECT_EQ(t.s.DeviceTable[0].ProductId, 0x1234);
  EXPECT_EQ(t.s.DeviceTable[0].ReleaseNumber, 0x0100);
}

TEST_F(LibusbUmockdev, DiscoveryListsTheBusOnceAndOpensEachDeviceOnce) {
  // Units, and devices of another product id that declare the class GUID (so
  // they must be opened to be recognised), in growing numbers.
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    int address = 2;
    for (int i = 0; i < n; ++i) {
      const std::string port = std::to_string(address);
      add(at(1, address++, port.c_str()), unitWith(62166, static_cast<uint16_t>(0x100 + i)));
      DeviceLayout declared = at(2, address, port.c_str());
      ++address;
      declared.bcdUsb = 0x0210;
      declared.declareClassGuid = true;
      add(declared, unitWith(0x1234));
    }
    Transport& t = open();
    EXPECT_TRUE(t.USBEnumerate());
    ASSERT_EQ(t.s.DeviceCount, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(t.s.DeviceTable[i].ReleaseNumber, 0x100 + i);
    const auto counts = backend->discoveryCounts();
    EXPECT_EQ(counts.deviceLists, 1u);
    // Each GUID device once to read its descriptor set, each member once to open it.
    EXPECT_EQ(counts.opens, static_cast<unsigned>(n + 2 * n));
    t.USBClose();
  }
}

TEST_F(LibusbUmockdev, FamilyProductIdsAreMembersWithoutClassGuid) {
  add(at(1, 5, "5"), unitWith(63623, 105));
  add(at(1, 6, "6"), unitWith(65282));
  add(at(1, 7, "7"), unitWith(0x1234));
  open();
  EXPECT_EQ(members(), (std::vector<std::string>{"usb:1-5", "usb:1-6"}));
}

TEST_F(LibusbUmockdev, UnitsTakeSlotsInBusAndPortOrder) {
  add(at(2, 3, "1"), unitWith(62166, 0x0201));
  add(at(1, 9, "10"), unitWith(62166, 0x0110));
  DeviceLayout hub = at(1, 4, "4");
  hub.interfaceClass = 0x09;
  add(hub, unitWith(62166));
  add(at(1, 8, "4/1-4.2"), unitWith(62166, 0x0142));
  add(at(1, 7, "2"), unitWith(62166, 0x0102));
  Transport& t = open();
  EXPECT_TRUE(t.USBEnumerate());
  ASSERT_EQ(t.s.DeviceCount, 4);
  // Port numbers compare as numbers: 4.2 comes before 10.
  EXPECT_EQ(t.slotPath(0), "usb:1-2");
  EXPECT_EQ(t.slotPath(1), "usb:1-4.2");
  EXPECT_EQ(t.slotPath(2), "usb:1-10");
  EXPECT_EQ(t.slotPath(3), "usb:2-1");
  EXPECT_EQ(t.s.DeviceTable[0].ReleaseNumber, 0x0102);
  EXPECT_EQ(t.s.DeviceTable[1].ReleaseNumber, 0x0142);
  EXPECT_EQ(t.s.DeviceTable[2].ReleaseNumber, 0x0110);
  EXPECT_EQ(t.s.DeviceTable[3].ReleaseNumber, 0x0201);
}

TEST_F(LibusbUmockdev, ExchangeCarriesEachReplyLength) {
  auto unit = unitWith(62166);
  unit->errorFlags = 0x5A;
  unit->referenceStatus = 2;
  add(at(1, 5, "4"), unit);
  Transport& t = open();
  ASSERT_TRUE(t.USBEnumerate());

  t.s.RequestFrame[0] = 2;
  t.s.RequestFrame[63] = 0xA5;
  ASSERT_TRUE(t.USB_Anforderung());
  EXPECT_TRUE(std::equal(unit->registers.begin(), unit->registers.end(), t.s.RegisterImage.begin()));
  ASSERT_EQ(unit->received.size(), 1u);
  EXPECT_EQ(unit->received[0], t.s.RequestFrame);  // all 64 bytes went out

  t.s.RequestFrame[0] = 4;
  ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  EXPECT_TRUE(std::equal(unit->parameterMemory.begin(), unit->parameterMemory.end(),
                         t.s.ReplyFrame.begin()));
  EXPECT_EQ(t.s.ReplyFrame[63], ',');

  t.s.RequestFrame[0] = 6;
  ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  EXPECT_EQ(t.s.ReplyFrame[47], 0x5A);
  EXPECT_EQ(t.s.ReplyFrame[61], 2);
}

TEST_F(LibusbUmockdev, ShortReplyKeepsTheRestOfTheBuffer) {
  auto unit = unitWith(62166);
  unit->faults[2].replyLength = 20;
  add(at(1, 5, "4"), unit);
  Transport& t = open();
  ASSERT_TRUE(t.USBEnumerate());
  t.s.RegisterImage.fill(0xEE);
  t.s.RequestFrame[0] = 2;
  EXPECT_FALSE(t.USB_Anforderung());
  EXPECT_EQ(t.s.RegisterImage[0], unit->registers[0]);
  EXPECT_EQ(t.s.RegisterImage[20], 0xEE);
  EXPECT_EQ(t.s.RegisterImage[32], 0xEE);
}

TEST_F(LibusbUmockdev, UnitThatNeverAnswersTimesOutAndStaysUsable) {
  auto unit = unitWith(62166);
  unit->faults[6].noReply = true;
  add(at(1, 5, "4"), unit);
  Transport& t = open();
  ASSERT_TRUE(t.USBEnumerate());
  t.s.ReplyFrame.fill(0xEE);
  t.s.RequestFrame[0] = 6;
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  EXPECT_TRUE(std::all_of(t.s.ReplyFrame.begin(), t.s.ReplyFrame.end(),
                          [](uint8_t b) { return b == 0xEE; }));
  // The abandoned read is gone: the next request gets its own reply.
  {
    // The emulator thread reads the faults while it answers.
    std::lock_guard lock(unit->mutex);
    unit->faults.clear();
  }
  t.s.RequestFrame[0] = 4;
  EXPECT_TRUE(t.USB_Anforderung_Sensormode());
  EXPECT_EQ(t.s.ReplyFrame[63], ',');
}

TEST_F(LibusbUmockdev, UnplugWhilePollingFailsTheExchangeCleanly) {
  auto unit = unitWith(62166);
  unit->moving = true;
  EmulatedDevice& device = add(at(1, 5, "4"), unit);
  Transport& t = open();
  ASSERT_TRUE(t.USBEnumerate());

  std::atomic<bool> failed{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    t.s.RequestFrame[0] = 6;
    for (int i = 0; i < 100000 && !failed; ++i) {
      if (t.USB_Anforderung_Sensormode()) ++polls;
      else failed = true;
    }
  });
  while (polls < 20 && !failed) std::this_thread::yield();
  device.unplug();
  poller.join();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  t.USBClose();
  EXPECT_EQ(t.s.DeviceTable[0].FileHandle, kInvalidHandle);
}

// Drops the calling thread's (and its future threads') power to ignore file
// permissions, so that a node of mode 0 refuses access even to root.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutDacOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class NoticeLog {
 public:
  void operator()(const DeviceNotice& n) {
    std::lock_guard lock(m_);
    notices_.push_back(n);
    cv_.notify_all();
  }
  // Waits (generously) for at least count notices and returns what came.
  std::vector<DeviceNotice> waitFor(size_t count) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return notices_.size() >= count; });
    return notices_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<DeviceNotice> notices_;
};

TEST_F(LibusbUmockdev, ArrivalAndRemovalOfAUnitRaiseNotices) {
  open();
  auto log = std::make_shared<NoticeLog>();
  backend->setNoticeCallback([log](const DeviceNotice& n) { (*log)(n); });

  DeviceLayout storage = at(1, 2, "2");
  storage.interfaceClass = 0x08;
  EmulatedDevice& foreign = add(storage, unitWith(62166));
  EmulatedDevice& unit = add(at(1, 5, "4"), unitWith(62166));
  auto notices = log->waitFor(1);
  ASSERT_EQ(notices.size(), 1u);  // the foreign device, seen first, raised nothing
  EXPECT_EQ(notices[0].eventType, kDbtDeviceArrival);
  EXPECT_EQ(notices[0].deviceType, kDbtDevtypDeviceInterface);
  EXPECT_EQ(notices[0].classGuid, kDeviceInterfaceGuid);

  // The arrival notice came once the unit could be opened: discovery finds it.
  Transport& t = *transport;
  EXPECT_TRUE(t.USBEnumerate());

  foreign.unplug();
  unit.unplug();
  notices = log->waitFor(2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].eventType, kDbtDeviceRemoveComplete);
  EXPECT_EQ(notices[1].classGuid, kDeviceInterfaceGuid);

  t.USBClose();
  backend->setNoticeCallback({});  // stops the event thread
}

TEST_F(LibusbUmockdev, ArrivalWaitsUntilTheUnitMayBeOpened) {
  WithoutDacOverride asUser;  // root would open a node of mode 0 anyway
  open();
  ASSERT_TRUE(backend->loadEnumerationModule());
  backend->setArrivalSettleMs(20000);
  // The unit arrives closed to the user, as before udev grants access; its
  // arrival waits in libusb until event handling starts.
  EmulatedDevice& device = add(at(1, 5, "4"), unitWith(62166));
  device.setNodeMode(0);
  auto log = std::make_shared<NoticeLog>();
  std::atomic<bool> accessAtNotice{false};
  backend->setNoticeCallback([log, node = device.nodePath(), &accessAtNotice](const DeviceNotice& n) {
    struct stat st {};
    accessAtNotice = stat(node.c_str(), &st) == 0 && (st.st_mode & 0600) == 0600;
    (*log)(n);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  device.setNodeMode(0666);
  const auto notices = log->waitFor(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].eventType, kDbtDeviceArrival);
  EXPECT_TRUE(accessAtNotice);
  EXPECT_TRUE(transport->USBEnumerate());
  transport->USBClose();
  backend->setNoticeCallback({});
}

TEST_F(LibusbUmockdev, UnitClosedToTheUserEndsDiscoveryWithOneHint) {
  WithoutDacOverride asUser;
  add(at(1, 5, "3"), unitWith(62166)).setNodeMode(0);
  Transport& t = open();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(t.USBEnumerate());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.s.DeviceCount, 0);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("1-3 (4242:f2d6)"), std::string::npos) << err;
  EXPECT_NE(err.find("\"USB permissions on Linux\""), std::string::npos) << err;
}

TEST_F(LibusbUmockdev, RemovalOfAMemberByClassGuidRaisesANotice) {
  DeviceLayout declared = at(1, 6, "6");
  declared.bcdUsb = 0x0210;
  declared.declareClassGuid = true;
  EmulatedDevice& device = add(declared, unitWith(0x1234));
  open();
  EXPECT_EQ(members().size(), 1u);
  auto log = std::make_shared<NoticeLog>();
  backend->setNoticeCallback([log](const DeviceNotice& n) { (*log)(n); });
  device.unplug();
  const auto notices = log->waitFor(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].eventType, kDbtDeviceRemoveComplete);
}

TEST_F(LibusbUmockdev, LateReplyIsReadOffBeforeTheNextRequest) {
  auto unit = unitWith(62166);
  unit->faults[6].late = true;  // the sensor frame comes after the read gave up
  add(at(1, 5, "4"), unit);
  Transport& t = open();
  t.timeouts = {200, 50};
  ASSERT_TRUE(t.USBEnumerate());
  t.s.RequestFrame[0] = 6;
  EXPECT_FALSE(t.USB_Anforderung_Sensormode());
  {
    std::lock_guard lock(unit->mutex);
    unit->faults.clear();
  }
  // Each later exchange gets its own reply, not the one before it.
  t.s.RequestFrame[0] = 4;
  ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  EXPECT_EQ(t.s.ReplyFrame[63], ',');
  EXPECT_TRUE(std::equal(unit->parameterMemory.begin(), unit->parameterMemory.end(),
                         t.s.ReplyFrame.begin()));
  t.s.RequestFrame[0] = 2;
  ASSERT_TRUE(t.USB_Anforderung());
  EXPECT_TRUE(std::equal(unit->registers.begin(), unit->registers.end(), t.s.RegisterImage.begin()));
  EXPECT_EQ(t.s.RegisterImage[16], 0);  // status byte of a register reply
}

TEST_F(LibusbUmockdev, UnitClosedToTheUserIsReportedOncePerArrival) {
  WithoutDacOverride asUser;
  EmulatedDevice& first = add(at(1, 5, "3"), unitWith(62166));
  first.setNodeMode(0);
  Transport& t = open();
  std::vector<std::string> denied;
  t.accessDenied = [&](const std::string& device) { denied.push_back(device); };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(t.USBEnumerate());
  EXPECT_FALSE(t.USBEnumerate());  // a re-run while it stays: no second report
  EXPECT_EQ(denied, (std::vector<std::string>{"1-3 (4242:f2d6)"}));
  first.unplug();
  EXPECT_FALSE(t.USBEnumerate());
  add(at(1, 6, "3"), unitWith(62166)).setNodeMode(0);  // back in the same socket
  EXPECT_FALSE(t.USBEnumerate());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(denied, (std::vector<std::string>{"1-3 (4242:f2d6)", "1-3 (4242:f2d6)"}));
}

// Exchanges on this thread while the event worker handles units that come and
// go: each exchange gets its own reply (and a ThreadSanitizer build sees no
// two threads in libusb's event handling at once).
TEST_F(LibusbUmockdev, ExchangesWhileUnitsComeAndGo) {
  auto unit = unitWith(62166);
  add(at(1, 5, "4"), unit);
  Transport& t = open();
  ASSERT_TRUE(t.USBEnumerate());
  auto log = std::make_shared<NoticeLog>();
  backend->setNoticeCallback([log](const DeviceNotice& n) { (*log)(n); });
  int good = 0;
  for (int round = 0; round < 6; ++round) {
    const std::string port = std::to_string(7 + round);
    EmulatedDevice& other = add(at(1, 10 + round, port.c_str()), unitWith(63623));
    for (int i = 0; i < 10; ++i) {
      t.s.RequestFrame[0] = 4;
      good += t.USB_Anforderung_Sensormode() && t.s.ReplyFrame[63] == ',';
      t.s.RequestFrame[0] = 2;
      good += t.USB_Anforderung() && t.s.RegisterImage[0] == unit->registers[0];
    }
    other.unplug();
  }
  EXPECT_EQ(good, 120);
  // Every removal is seen (an arrival only if the unit was still there to be
  // opened when its turn came).
  const auto removals = [&] {
    const auto notices = log->waitFor(0);
    return std::count_if(notices.begin(), notices.end(), [](const DeviceNotice& n) {
      return n.eventType == kDbtDeviceRemoveComplete;
    });
  };
  for (int i = 0; i < 400 && removals() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(removals(), 6);
  t.USBClose();
  backend->setNoticeCallback({});
}

}  // namespace
}  // namespace velmora
