// The source of the input row being handled: without one the row is 0 and
// a place names the input file; a source's counter is read as it changes
// and its locator places a row; only the source itself can withdraw.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qelax_entry.h"
#include "qelax_inputrow.h"

namespace {

// A source whose rows lie in files of ten rows of 16 bytes each.
void placeInTens(const void* source, int64_t row, std::string& file, int64_t& rowInFile,
                 int64_t& offset) {
  file = std::string(static_cast<const char*>(source)) + "." + std::to_string((row - 1) / 10);
  rowInFile = (row - 1) % 10 + 1;
  offset = (rowInFile - 1) * 16;
}

TEST(QELAXInputRowTest, TheSourceCountsAndPlacesTheRowBeingHandled) {
  std::string file;
  EXPECT_EQ(qelaxCurrentInputRow(), 0);
  const char* saved = qelaxInputFileName;
  qelaxInputFileName = "net.bin";
  EXPECT_EQ(qelaxInputRowPlace(12, file), "row 12");
  EXPECT_EQ(file, "net.bin");

  static const char kName[] = "data";
  int64_t counter = 7;
  qelaxSetInputRowSource(kName, &counter, &placeInTens);
  EXPECT_EQ(qelaxCurrentInputRow(), 7);
  counter = 23;
  EXPECT_EQ(qelaxCurrentInputRow(), 23);
  EXPECT_EQ(qelaxInputRowPlace(23, file), "Row 3 at byte offset 32");
  EXPECT_EQ(file, "data.2");

  // Another object cannot withdraw the source; the source can.
  static const char kOther[] = "other";
  qelaxClearInputRowSource(kOther);
  EXPECT_EQ(qelaxCurrentInputRow(), 23);
  qelaxClearInputRowSource(kName);
  EXPECT_EQ(qelaxCurrentInputRow(), 0);
  EXPECT_EQ(qelaxInputRowPlace(5, file), "row 5");
  EXPECT_EQ(file, "net.bin");
  qelaxInputFileName = saved;
}

}  // namespace
