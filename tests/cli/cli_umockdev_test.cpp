// SPDX-License-Identifier: GPL-3.0-or-later
// The commands over the real libusb backend, against a unit emulated by
// umockdev and answered by the simulated unit's firmware model.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "EmulatedDevice.h"
#include "cli/CliCommands.h"
#include "parameters/ParameterRules.h"
#include "usb/LibusbBackend.h"

namespace velmora {
namespace {

using testing::DeviceLayout;
using testing::EmulatedDevice;

// The commands go through libusb to a device that umockdev emulates, and the simulated unit behind
// it answers. The test holds the same unit as the device, so it can set memory before a run and
// read the received frames after it.
class CliUmockdev : public ::testing::Test {
 protected:
  // The testbed and the device must exist before libusb starts.
  void SetUp() override {
    testbed = umockdev_testbed_new();
    unit = std::make_shared<sim::SimUnit>();
    DeviceLayout layout;
    layout.bus = 1;
    layout.address = 5;
    layout.port = "4";
    device = std::make_unique<EmulatedDevice>(testbed, layout, unit);
    backend = std::make_unique<LibusbBackend>();
  }
  void TearDown() override {
    // Taken down in reverse: the backend first, then the device, and the testbed last. Left to the
    // destructors, the first two would go after the testbed, as members are destroyed only once
    // TearDown has returned.
    backend.reset();
    device.reset();
    g_object_unref(testbed);
  }

  int run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return cli::runCli(args, out, err, backend.get());
  }

  UMockdevTestbed* testbed = nullptr;
  std::shared_ptr<sim::SimUnit> unit;
  std::unique_ptr<EmulatedDevice> device;
  std::unique_ptr<LibusbBackend> backend;
  std::ostringstream out, err;
};

TEST_F(CliUmockdev, ReadThroughLibusb) {
  // Byte 18 is the axis number, so 42 here must come out as axisNumber in the JSON.
  unit->parameterMemory[18] = 42;
  ASSERT_EQ(run({"read", "--json"}), 0) << err.str();
  // usb:1-4 is made of bus 1 and port 4 from the layout; the address 5 is not part of it.
  for (const char* field : {"\"label\": \"Velmora 2016: USB Version 2.61 PID F2D6\"",
                            "\"path\": \"usb:1-4\"", "\"axisNumber\": 42", "\"good\": true"})
    EXPECT_NE(out.str().find(field), std::string::npos) << field << "\n" << out.str();
  ASSERT_EQ(unit->received.size(), 2u);
  EXPECT_EQ(unit->received[0][0], 2);
  EXPECT_EQ(unit->received[1][0], 4);
}

TEST_F(CliUmockdev, WriteThroughLibusb) {
  const std::string path = testing::tempPath("umockdev.EEP");
  ASSERT_EQ(run({"save", path}), 0) << err.str();
  testing::writeText(path, testing::withLine(testing::slurp(path), 19, "7"));
  ASSERT_EQ(run({"write", path}), 0) << err.str() << out.str();
  EXPECT_EQ(unit->parameterMemory[18], 7);
}


// Units written at once through libusb: each receives its own frames, in the
// order one unit alone receives them, and keeps its own serial number.
TEST(CliUmockdevGang, UnitsWrittenAtOnceEachReceiveTheirOwnFrames) {
  UMockdevTestbed* testbed = umockdev_testbed_new();
  std::vector<std::shared_ptr<sim::SimUnit>> units;
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  for (int i = 0; i < 4; ++i) {
    auto unit = std::make_shared<sim::SimUnit>();
    // The last serial byte tells the units apart: 20, 21, 22 and 23.
    unit->parameterMemory[kParamSerialFirst + kParamSerialCount - 1] = static_cast<uint8_t>(20 + i);
    DeviceLayout layout;
    layout.bus = 1;
    layout.address = 5 + i;
    layout.port = std::to_string(2 + i);
    devices.push_back(std::make_unique<EmulatedDevice>(testbed, layout, unit));
    units.push_back(unit);
  }
  {
    // Lives in a block of its own so that it is gone before the devices and the testbed are.
    LibusbBackend backend;
    std::ostringstream out, err;
    const std::string path = testing::tempPath("gang.EEP");
    ASSERT_EQ(cli::runCli({"save", path}, out, err, &backend), 0) << err.str();
    testing::writeText(path, testing::withLine(testing::slurp(path), 19, "9"));  // axis number
    // Drops the frames of the save, so that the order checked below is that of the write alone.
    for (auto& u : units) u->received.clear();
    out.str("");
    ASSERT_EQ(cli::runCli({"write", "--all", path}, out, err, &backend), 0) << err.str() << out.str();
    EXPECT_NE(out.str().find("write: 4 units, 4 good, 0 failed\n"), std::string::npos) << out.str();
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const sim::SimUnit& u = *units[i];
    std::vector<int> commands;
    for (const auto& frame : u.received) commands.push_back(frame[0]);
    // Checked unit by unit; how the frames of different units interleave is left open.
    EXPECT_EQ(commands, (std::vector<int>{2, 4, 2, 5, 3, 2, 4})) << "unit " << i;
    EXPECT_EQ(u.parameterMemory[18], 9) << "unit " << i;
    EXPECT_EQ(u.parameterMemory[kParamSerialFirst + kParamSerialCount - 1], 20 + i) << "unit " << i;
    // The sent frame is checked besides the memory: parameter byte k is frame byte k + 1, after
    // the command in byte 0.
    for (const auto& frame : u.received)
      if (frame[0] == 3) EXPECT_EQ(frame[1 + kParamSerialFirst + kParamSerialCount - 1], 20 + i) << "unit " << i;
  }
  devices.clear();
  g_object_unref(testbed);
}

}  // namespace
}  // namespace velmora
