/*
 * Tests the camera settings and commands at three levels: ParseIni by itself, the exported C
 * functions over a recording fake transport, and the same functions over the real libusb. In the
 * fixture the test and its FakeTransport share one FakeBus: the test sets what the device answers,
 * calls the library, then reads back what was sent or probed. The library keeps its configuration
 * and transport in process-wide state, so fixture tests install a fresh fake, which also resets
 * the configuration to its defaults. The last test compares the shipped settings file with those
 * defaults and with the udev rule.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/hostile_clips.h"
#include "usbcam/usbcam.h"
#include "usbcam/usbcam_internal.h"

namespace tarsel::usbcam {
namespace {

// Records every transfer; the device is attached while `present` is set.
struct FakeBus {
  bool present = true;
  int sendResult = 0;
  std::vector<Transfer> sent;
  std::vector<std::pair<uint16_t, uint16_t>> probed;
};

// The library owns the transport, so everything a test wants to see lives in the shared FakeBus,
// which the test can still reach after handing the transport over.
class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  int Probe(uint16_t vid, uint16_t pid, uint8_t* descriptor) override {
    // Logged before the presence check, so probes that find no device are recorded too.
    bus_->probed.emplace_back(vid, pid);
    if (!bus_->present) return USBCAM_ERROR_NO_DEVICE;
    // Bytes 1 to 18, none of them zero, so a copied descriptor can be told from an untouched
    // zeroed buffer.
    for (int i = 0; i < 18; ++i) descriptor[i] = static_cast<uint8_t>(i + 1);
    return 0;
  }
  int Send(const Transfer& t) override {
    bus_->sent.push_back(t);
    // An absent device outranks `sendResult`; the transfer has been recorded in either case.
    return bus_->present ? bus_->sendResult : USBCAM_ERROR_NO_DEVICE;
  }

 private:
  std::shared_ptr<FakeBus> bus_;
};

class UsbCam : public ::testing::Test {
 protected:
  void SetUp() override { SetTransportForTesting(std::make_unique<FakeTransport>(bus_)); }
  void TearDown() override { SetTransportForTesting(nullptr); }
  // Writes to the same name each time, replacing the former text. The temporary stream is closed
  // at the end of its statement, so the file is complete before the path is returned.
  std::string WriteIni(const std::string& text) {
    const std::string path = dir_.filePath("USB_CAM.INI").toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::shared_ptr<FakeBus> bus_ = std::make_shared<FakeBus>();
  QTemporaryDir dir_;
};

TEST(UsbCamIni, ParsesKeysWithDefaultsForWhatIsMissingOrMalformed) {
  const Config d;
  struct Case {
    const char* text;
    Config expected;
    std::vector<std::string> malformed;
  };
  // Builds an expected configuration from the defaults plus one change, so each case names only
  // the keys its text should alter.
  auto with = [&](auto change) { Config c = d; change(c); return c; };
  // IDs are hexadecimal with or without 0x, in either case and possibly quoted: "c41" gives
  // 0x0c41. The refused values lie just outside their ranges or syntax: 12345 has five hex digits,
  // interface 256 exceeds a byte, endpoint 0x81 exceeds 15, and timeouts 0 and 60001 miss 1 to
  // 60000. A section header without its closing bracket opens no section.
  const Case cases[] = {
      {"", d, {}},
      {"[DEVICE]\nVID=046d\nPID=0x0825\n", with([](Config& c) { c.vendorId = 0x046d; c.productId = 0x0825; }), {}},
      {"[device]\r\n vid = 0X1A2B \r\npid=\"c41\"\r\n", with([](Config& c) { c.vendorId = 0x1a2b; c.productId = 0x0c41; }), {}},
      {"[DEVICE]\nTransport=BULK\nEndpoint=0x03\nInterface=2\nTimeoutMs=250\n",
       with([](Config& c) { c.transport = TransportKind::kBulk; c.endpoint = 3; c.interfaceNumber = 2; c.timeoutMs = 250; }), {}},
      // Malformed values keep the default of that key only.
      {"[DEVICE]\nVID=7A53Z\nPID=12345\nTransport=usb\nEndpoint=0x81\nInterface=256\nTimeoutMs=0\n", d,
       {"vid", "pid", "transport", "endpoint", "interface", "timeoutms"}},
      {"[DEVICE]\nVID=0x\nPID=-1\nTimeoutMs=60001\nEndpoint=0\n", d, {"vid", "pid", "timeoutms", "endpoint"}},
      // Keys outside [DEVICE], comments, empty values and lines without '=' are ignored; the first key wins.
      {"VID=1111\n[OTHER]\nVID=2222\n[DEVICE]\n;VID=3333\n#PID=4444\nPID=\nnonsense\nVID=abcd\nVID=5555\n",
       with([](Config& c) { c.vendorId = 0xabcd; }), {}},
      {"[DEVICE\nVID=abcd\n", d, {}},
      {"\x01\xff[DEVICE]\n=\n", d, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedIni p = ParseIni(c.text);
    EXPECT_EQ(p.config, c.expected);
    // The order counts: malformed keys are listed in lower case as they occur in the file, so the
    // second malformed case has "timeoutms" before "endpoint".
    EXPECT_EQ(p.malformedKeys, c.malformed);
  }
}

TEST_F(UsbCam, LoadIniFileAppliesTheFileAndReportsMissingOrMalformedOnes) {
  EXPECT_EQ(Load_IniFile(WriteIni("[DEVICE]\nVID=0x046D\nPID=0825\nTransport=bulk\n").c_str()), USBCAM_SUCCESS);
  EXPECT_EQ(CurrentConfig().vendorId, 0x046d);
  EXPECT_EQ(CurrentConfig().transport, TransportKind::kBulk);

  // One bad key makes the call report an error, yet the good PID is applied. VID returns to the
  // built-in default, not to the 0x046d of the load before.
  EXPECT_EQ(Load_IniFile(WriteIni("[DEVICE]\nVID=zz\nPID=0825\n").c_str()), USBCAM_ERROR_INVALID_PARAM);
  EXPECT_EQ(CurrentConfig().vendorId, Config{}.vendorId);
  EXPECT_EQ(CurrentConfig().productId, 0x0825);

  // A missing file also discards what was loaded earlier.
  EXPECT_EQ(Load_IniFile(dir_.filePath("absent.ini").toLocal8Bit().constData()), USBCAM_ERROR_NOT_FOUND);
  EXPECT_EQ(CurrentConfig(), Config{});
  EXPECT_EQ(Load_IniFile(nullptr), USBCAM_ERROR_INVALID_PARAM);
}

// The settings file is read only as far as a settings file can reach: of a 64 MiB file whose head
// holds the [DEVICE] section, what lies beyond the first megabyte is never read. A FIFO under the
// name is not waited for.
TEST_F(UsbCam, LoadIniFileReadsOnlyTheHeadOfAHugeFileAndNeverAFifo) {
  const std::string path = WriteIni("[DEVICE]\nVID=0x046D\n");
  {
    // Opened for update so that the [DEVICE] head stays; the seek then leaves a hole of zero bytes
    // up to 32 bytes before the 64 MiB mark.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f, (64L << 20) - 32, SEEK_SET), 0);  // sparse: no disk is filled
    std::fputs("\nPID=0825\n", f);
    std::fclose(f);
  }
  // Success also shows that the zero bytes read after the head are not taken for a malformed key.
  EXPECT_EQ(Load_IniFile(path.c_str()), USBCAM_SUCCESS);
  EXPECT_EQ(CurrentConfig().vendorId, 0x046d);
  EXPECT_EQ(CurrentConfig().productId, Config{}.productId) << "read beyond the cap";

  const std::string fifo = dir_.filePath("fifo.ini").toStdString();
  ASSERT_TRUE(test::MakeFifo(fifo));
  // Starts as the success code, so a call that never returned could not pass the check for
  // NOT_FOUND below.
  int32_t rc = 0;
  EXPECT_TRUE(test::ReturnsWithoutBlockingOn(fifo, [&] { rc = Load_IniFile(fifo.c_str()); }, 5));
  EXPECT_EQ(rc, USBCAM_ERROR_NOT_FOUND);
}

TEST_F(UsbCam, CancelFlickerGoesOutAsTheExactTransferOfEachTransport) {
  struct Case {
    const char* ini;
    Transfer expected;
  };
  // The two expected transfers fill different fields: control carries the request in its setup
  // fields, bulk carries it in `data` with an interface and endpoint. Fields of the other kind
  // must keep their defaults for the comparison to hold.
  Transfer control;
  control.kind = TransportKind::kControl;
  control.vendorId = 0x7a53;
  control.productId = 0x0c41;
  control.requestType = 0x40;
  control.request = 116;
  control.value = 2;
  control.index = 0;
  control.timeoutMs = 1000;
  Transfer bulk;
  bulk.kind = TransportKind::kBulk;
  bulk.vendorId = 0x046d;
  bulk.productId = 0x0825;
  bulk.interfaceNumber = 1;
  bulk.endpoint = 0x02;
  // 0x74 is request 116, followed by value 2 and index 0, each with its low byte first.
  bulk.data = {0x40, 0x74, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  bulk.timeoutMs = 300;
  const Case cases[] = {
      {"[DEVICE]\nVID=7A53\nPID=0C41\n", control},
      {"[DEVICE]\nVID=046d\nPID=0825\nTransport=bulk\nInterface=1\nEndpoint=2\nTimeoutMs=300\n", bulk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Both cases run on one bus, so the earlier transfer must go before the count of one is
    // checked.
    bus_->sent.clear();
    Load_IniFile(WriteIni(c.ini).c_str());
    EXPECT_EQ(VendorCommandBulkWrite(116, 2, 0, 0), USBCAM_SUCCESS);
    ASSERT_EQ(bus_->sent.size(), 1u);
    EXPECT_EQ(bus_->sent[0], c.expected);
  }
}

TEST_F(UsbCam, WideValuesAreLittleEndianInTheBulkPacket) {
  Load_IniFile(WriteIni("[DEVICE]\nTransport=bulk\n").c_str());
  EXPECT_EQ(VendorCommandBulkWrite(0xA1, 0x1234, 0xBEEF, 0), USBCAM_SUCCESS);
  ASSERT_EQ(bus_->sent.size(), 1u);
  // The two bytes of each value differ, so a swapped order would show: 0x1234 becomes 34 12 and
  // 0xBEEF becomes EF BE.
  EXPECT_EQ(bus_->sent[0].data, (std::vector<uint8_t>{0x40, 0xA1, 0x34, 0x12, 0xEF, 0xBE, 0, 0}));
}

TEST_F(UsbCam, ArgumentsOutOfRangeSendNothingAndTransportErrorsComeBack) {
  // Each row breaks one rule: a nonzero length, a request above 255, a negative request, a value
  // above 65535, a negative index.
  for (auto args : {std::array{116, 2, 0, 1}, std::array{256, 2, 0, 0}, std::array{-1, 2, 0, 0},
                    std::array{116, 65536, 0, 0}, std::array{116, 2, -1, 0}}) {
    EXPECT_EQ(VendorCommandBulkWrite(args[0], args[1], args[2], args[3]), USBCAM_ERROR_INVALID_PARAM);
  }
  EXPECT_TRUE(bus_->sent.empty());

  bus_->sendResult = USBCAM_ERROR_PIPE;
  EXPECT_EQ(VendorCommandBulkWrite(116, 2, 0, 0), USBCAM_ERROR_PIPE);
  bus_->present = false;
  EXPECT_EQ(VendorCommandBulkWrite(116, 2, 0, 0), USBCAM_ERROR_NO_DEVICE);
}

TEST_F(UsbCam, CheckBulkDriverAnswersZeroOnlyOnceTheDeviceIsBack) {
  Load_IniFile(WriteIni("[DEVICE]\nVID=046d\nPID=0825\n").c_str());
  uint8_t buffer[USBCAM_CHECK_BUFFER_SIZE] = {};
  bus_->present = false;  // the camera re-enumerates after the command
  EXPECT_EQ(CheckBulkDriver(buffer, sizeof buffer), USBCAM_ERROR_NO_DEVICE);
  // A failed probe leaves the caller's buffer as it was.
  EXPECT_EQ(buffer[0], 0);
  bus_->present = true;
  EXPECT_EQ(CheckBulkDriver(buffer, sizeof buffer), USBCAM_SUCCESS);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[17], 18);
  EXPECT_EQ(buffer[18], 0);  // only the descriptor is written
  EXPECT_EQ(bus_->probed.back(), std::make_pair(uint16_t{0x046d}, uint16_t{0x0825}));
  // A null buffer is accepted with size 0, which asks only whether the device is there; with any
  // other size it is an error.
  EXPECT_EQ(CheckBulkDriver(nullptr, 0), USBCAM_SUCCESS);
  EXPECT_EQ(CheckBulkDriver(nullptr, 4), USBCAM_ERROR_INVALID_PARAM);
}

// The real libusb on a machine where the camera is not attached: an error code, no crash, no hang.
TEST(UsbCamLibusb, FindsNoCameraAndSaysSo) {
  // Removes any transport, so the first call below creates the libusb one, and resets the IDs to
  // the defaults. The test needs a machine without that camera.
  SetTransportForTesting(nullptr);
  uint8_t buffer[USBCAM_CHECK_BUFFER_SIZE] = {};
  const int check = CheckBulkDriver(buffer, sizeof buffer);
  EXPECT_LT(check, 0) << UsbCam_ErrorName(check);
  const int sent = VendorCommandBulkWrite(116, 2, 0, 0);
  EXPECT_LT(sent, 0) << UsbCam_ErrorName(sent);
  EXPECT_STRNE(UsbCam_ErrorName(check), UsbCam_ErrorName(USBCAM_SUCCESS));
}


// The shipped settings read cleanly, and the udev rule opens exactly the device they name.
TEST(UsbCamShippedFiles, UdevRuleMatchesTheIdsOfTheShippedIni) {
  // The test must be run with TARSEL_SOURCE_DIR set to the source tree, otherwise it fails here.
  const std::string source = qEnvironmentVariable("TARSEL_SOURCE_DIR").toStdString();
  ASSERT_FALSE(source.empty());
  std::ifstream iniFile(source + "/resources/USB_CAM.INI", std::ios::binary);
  std::ifstream ruleFile(source + "/resources/70-tarsel-camera.rules", std::ios::binary);
  ASSERT_TRUE(iniFile && ruleFile);
  const std::string ini((std::istreambuf_iterator<char>(iniFile)), {});
  const std::string rules((std::istreambuf_iterator<char>(ruleFile)), {});
  const ParsedIni parsed = ParseIni(ini);
  EXPECT_TRUE(parsed.malformedKeys.empty());
  EXPECT_EQ(parsed.config, Config{});  // the file spells out the built-in defaults

  char expected[160];
  // udev compares these attributes as text, so the IDs need four lower-case digits: 0x0c41 must be
  // written "0c41". The rule is searched for as one run of text, so its order and spacing matter
  // too.
  std::snprintf(expected, sizeof expected, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                parsed.config.vendorId, parsed.config.productId);
  EXPECT_NE(rules.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace tarsel::usbcam
