/*
 * Checks how OsError turns into text: an error made by the program prints its message alone, while
 * one with a system code appends that code.
 */
#include <gtest/gtest.h>

#include "base/os_error.hpp"

using namespace vantro;

TEST(OsError, TextCarriesTheCodeOnlyForSystemErrors) {
  OsError own = OsError::make(ErrorKind::invalid_input, "LOCALAPPDATA is not an absolute path");
  EXPECT_EQ(own.text(), "LOCALAPPDATA is not an absolute path");

  OsError system{ErrorKind::not_found, 2, "The system cannot find the file specified."};
  EXPECT_EQ(system.text(), "The system cannot find the file specified. (os error 2)");
}

TEST(OsError, SystemMessageHasNoTrailingWhiteSpace) {
  OsError error = OsError::from_code(2);  // ERROR_FILE_NOT_FOUND and ENOENT alike
  EXPECT_EQ(error.kind, ErrorKind::not_found);
  ASSERT_FALSE(error.message.empty());
  EXPECT_NE(error.message.back(), '\n');
  EXPECT_NE(error.message.back(), ' ');
  // Code 2 goes back into the suffix, after a message already stripped of its line ending.
  EXPECT_EQ(error.text(), error.message + " (os error 2)");
}
