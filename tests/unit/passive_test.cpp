#include <gtest/gtest.h>

#include <set>

#include "ftp/passive.h"

TEST(ParsePassivePorts, RangeOrOnePortOrEmpty) {
  const struct {
    const wchar_t* text;
    bool ok;
    int first, last;
  } cases[] = {
      {L"50000-50100", true, 50000, 50100},
      {L" 50000 - 50100 ", true, 50000, 50100},
      {L"50000", true, 50000, 50000},
      {L"1-65535", true, 1, 65535},
      {L"", true, 0, 0},
      {L"   ", true, 0, 0},
      {L"50100-50000", false, 0, 0},
      {L"0-100", false, 0, 0},
      {L"50000-65536", false, 0, 0},
      {L"50000-", false, 0, 0},
      {L"-50000", false, 0, 0},
      {L"50000:50100", false, 0, 0},
      {L"50000-50100x", false, 0, 0},
      {L"5e4-50100", false, 0, 0},
      {L"000050000-50100", false, 0, 0},
      {L"99999999999-1", false, 0, 0},
  };
  for (const auto& c : cases) {
    int first = -1, last = -1;
    EXPECT_EQ(ParsePassivePorts(c.text, &first, &last), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
    }
  }
}

TEST(ParsePassiveAddress, DottedIpv4OrEmpty) {
  const struct {
    const wchar_t* text;
    bool ok;
    uint32_t address;
  } cases[] = {
      {L"203.0.113.7", true, 0xCB007107u},
      {L" 10.0.0.1 ", true, 0x0A000001u},
      {L"255.255.255.255", true, 0xFFFFFFFFu},
      {L"", true, 0},
      {L"0.0.0.0", false, 0},
      {L"203.0.113", false, 0},
      {L"203.0.113.7.1", false, 0},
      {L"203.0.113.256", false, 0},
      {L"203.0.113.0007", false, 0},
      {L"203.0..7", false, 0},
      {L"camera.example.com", false, 0},
      {L"0xCB.0.113.7", false, 0},
      {L"2001:db8::1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 1;
    EXPECT_EQ(ParsePassiveAddress(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

// Every port of the range is tried once, from the offset on, wrapping at the end.
TEST(PassivePortAt, WalksTheWholeRangeOnceFromTheOffset) {
  PassiveConfig config;
  config.FirstPort = 50000;
  config.LastPort = 50004;
  EXPECT_EQ(PassivePortAt(config, 3, 0), 50003);
  EXPECT_EQ(PassivePortAt(config, 3, 2), 50000);
  std::set<int> seen;
  for (int tried = 0; tried < 5; ++tried) seen.insert(PassivePortAt(config, 4000000007u, tried));
  EXPECT_EQ(seen, (std::set<int>{50000, 50001, 50002, 50003, 50004}));
  config.LastPort = 50000;
  EXPECT_EQ(PassivePortAt(config, 17, 0), 50000);
}
