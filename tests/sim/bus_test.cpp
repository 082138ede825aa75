// The bus as libusb shows it: topology, descriptors, references and contexts.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <kovsim/sim.h>

#include <vector>

namespace {

using kovsim::Port;

class SimBus : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    ASSERT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS);
  }
  void TearDown() override {
    libusb_exit(ctx_);
    kovsim::UnplugAll();
  }

  // The device with that product id in a fresh list, with a reference of its own.
  libusb_device* Find(uint16_t productId) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx_, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor d{};
      libusb_get_device_descriptor(list[i], &d);
      if (d.idProduct == productId) found = libusb_ref_device(list[i]);
    }
    libusb_free_device_list(list, 1);
    return found;
  }

  libusb_context* ctx_ = nullptr;
};

std::vector<uint8_t> PortNumbers(libusb_device* dev) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(ports, ports + n);
}

TEST_F(SimBus, DeviceBehindHubsHasItsPathParentsAndDescriptor) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 2, .path = {1, 3}}));
  libusb_device* dev = Find(0x12CF);
  ASSERT_NE(dev, nullptr);

  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), LIBUSB_SUCCESS);
  EXPECT_EQ(d.idVendor, 0x0547);
  EXPECT_EQ(d.bDescriptorType, LIBUSB_DT_DEVICE);
  EXPECT_EQ(libusb_get_bus_number(dev), 2);
  EXPECT_EQ(libusb_get_port_number(dev), 3);
  EXPECT_EQ(PortNumbers(dev), (std::vector<uint8_t>{1, 3}));
  EXPECT_NE(libusb_get_device_address(dev), 0);
  EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_HIGH);

  // The hub that the plug added on port 1, then the root hub, which has no parent.
  libusb_device* hub = libusb_get_parent(dev);
  ASSERT_NE(hub, nullptr);
  libusb_device_descriptor hd{};
  libusb_get_device_descriptor(hub, &hd);
  EXPECT_EQ(hd.bDeviceClass, LIBUSB_CLASS_HUB);
  EXPECT_EQ(libusb_get_port_number(hub), 1);
  libusb_device* root = libusb_get_parent(hub);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(libusb_get_port_number(root), 0);
  EXPECT_EQ(libusb_get_parent(root), nullptr);
  EXPECT_EQ(PortNumbers(root), std::vector<uint8_t>{});
  libusb_unref_device(dev);
}

TEST_F(SimBus, PlugRefusesPortsThatAreTakenMissingOrBlocked) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {1}}));
  ASSERT_TRUE(kovsim::PlugHub(Port{.bus = 1, .path = {2}}, 2));
  const struct {
    Port at;
    const char* why;
  } refused[] = {
      {Port{.bus = 1, .path = {1}}, "taken"},
      {Port{.bus = 1, .path = {1, 1}}, "behind a device that is no hub"},
      {Port{.bus = 1, .path = {2, 3}}, "beyond the hub's two ports"},
      {Port{.bus = 1, .path = {0}}, "port 0"},
      {Port{.bus = 1, .path = {16}}, "beyond the root hub's ports"},
      {Port{.bus = 1, .path = {}}, "the root hub's place"},
  };
  for (const auto& c : refused) EXPECT_FALSE(kovsim::Plug(0x0547, 0x115A, c.at)) << c.why;
  EXPECT_TRUE(kovsim::Plug(0x0547, 0x115A, Port{.bus = 1, .path = {2, 2}}));
}

TEST_F(SimBus, UnplugTakesTheDevicesBehindAHub) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {4, 1}}));
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x115A, Port{.bus = 1, .path = {4, 2, 1}}));
  EXPECT_TRUE(kovsim::Unplug(Port{.bus = 1, .path = {4}}));
  EXPECT_FALSE(kovsim::Unplug(Port{.bus = 1, .path = {4}}));
  for (const kovsim::Attached& a : kovsim::List()) EXPECT_TRUE(a.at.path.empty()) << "only root hubs stay";
}

TEST_F(SimBus, DeviceThatLeftStillAnswersWhileReferenced) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {5, 2}}));
  libusb_device* dev = Find(0x12CF);
  ASSERT_NE(dev, nullptr);
  ASSERT_TRUE(kovsim::Unplug(Port{.bus = 1, .path = {5}}));
  EXPECT_EQ(Find(0x12CF), nullptr);

  libusb_device_descriptor d{};
  EXPECT_EQ(libusb_get_device_descriptor(dev, &d), LIBUSB_SUCCESS);
  EXPECT_EQ(d.idProduct, 0x12CF);
  ASSERT_NE(libusb_get_parent(dev), nullptr);  // the parent chain is held with it
  EXPECT_EQ(libusb_get_port_number(libusb_get_parent(dev)), 5);
  libusb_unref_device(dev);
}

TEST_F(SimBus, ContextsAreIndependent) {
  ASSERT_TRUE(kovsim::Plug(0x0547, 0x12CF, Port{.bus = 1, .path = {1}}));
  libusb_context* other = nullptr;
  ASSERT_EQ(libusb_init(&other), LIBUSB_SUCCESS);
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(other, &list);
  libusb_exit(ctx_);  // the first context goes while the other's list is alive
  ctx_ = nullptr;
  ASSERT_EQ(libusb_init(&ctx_), LIBUSB_SUCCESS);
  libusb_device* mine = Find(0x12CF);
  bool found = false;
  for (ssize_t i = 0; i < count; ++i) {
    EXPECT_NE(list[i], mine) << "each context has devices of its own";
    libusb_device_descriptor d{};
    found |= libusb_get_device_descriptor(list[i], &d) == LIBUSB_SUCCESS && d.idProduct == 0x12CF;
  }
  EXPECT_TRUE(found);
  libusb_free_device_list(list, 1);
  libusb_unref_device(mine);
  libusb_exit(other);
}

TEST(SimDescriptors, RawDescriptorsParseBackToTheDevice) {
  const auto device = kovsim::MakeDevice(0x0547, 0x16C4);
  const std::vector<uint8_t> raw = device->rawDescriptors();
  ASSERT_GE(raw.size(), size_t{LIBUSB_DT_DEVICE_SIZE + LIBUSB_DT_CONFIG_SIZE});
  EXPECT_EQ(raw[0], LIBUSB_DT_DEVICE_SIZE);
  EXPECT_EQ(raw[8] | raw[9] << 8, 0x0547);
  EXPECT_EQ(raw[10] | raw[11] << 8, 0x16C4);
  const uint8_t* config = raw.data() + LIBUSB_DT_DEVICE_SIZE;
  EXPECT_EQ(config[1], LIBUSB_DT_CONFIG);
  EXPECT_EQ(size_t(config[2] | config[3] << 8), raw.size() - LIBUSB_DT_DEVICE_SIZE);

  // Walk the descriptors: the HID interface carries its class descriptor before
  // the two interrupt endpoints.
  std::vector<uint8_t> types;
  for (size_t at = LIBUSB_DT_DEVICE_SIZE; at < raw.size(); at += raw[at]) {
    ASSERT_GT(raw[at], 0);
    types.push_back(raw[at + 1]);
  }
  EXPECT_EQ(types, (std::vector<uint8_t>{LIBUSB_DT_CONFIG, LIBUSB_DT_INTERFACE, LIBUSB_DT_HID, LIBUSB_DT_ENDPOINT,
                                         LIBUSB_DT_ENDPOINT}));
}

}  // namespace
