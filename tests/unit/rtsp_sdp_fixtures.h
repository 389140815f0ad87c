// SDP texts captured from real servers (tests/fixtures/sdp/), read by name.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sdptest {

inline std::string FixturePath(const std::string& strName) {
  std::string strHere = __FILE__;
  return strHere.substr(0, strHere.rfind("/unit/")) + "/fixtures/sdp/" + strName;
}

// The fixture's text; a missing fixture fails the test.
inline std::string ReadFixture(const std::string& strName) {
  std::ifstream file(FixturePath(strName), std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing SDP fixture " << FixturePath(strName);
  std::stringstream stream;
  stream << file.rdbuf();
  return stream.str();
}

}  // namespace sdptest
