// Seeds: the shipped settings file and variants of the kinds users write.
#include "tests/support/fuzz_seeds.h"

int main(int argc, char** argv) {
  return tarsel::test::WriteSeeds(argc, argv, {
      {"shipped.ini", "; settings\n[DEVICE]\nVID=7A53\nPID=0C41\nTransport=control\nInterface=0\nEndpoint=0x02\nTimeoutMs=1000\n"},
      {"bulk.ini", "[device]\r\nvid = 0x046D\r\npid='0825'\r\ntransport=BULK\r\ninterface=0x01\r\nendpoint=15\r\n"},
      {"bad.ini", "[DEVICE]\nVID=12345\nPID=zz\nEndpoint=0\nTimeoutMs=60001\nTransport=usb\nVID=0C41\n[OTHER]\nPID=1\n"},
  });
}
