// The source of the input row being handled, and its place in the files.
#include "qelax_inputrow.h"

#include "qelax_entry.h"

// Keeps one registered source in three globals that are set and cleared together; row numbers are
// read through the counter pointer, and the locator turns one into a file and offset.
const int64_t* qelaxInputRowCounter = nullptr;

namespace {

const void* gSource = nullptr;
QELAXInputRowLocator gLocator = nullptr;

}  // namespace

void qelaxSetInputRowSource(const void* source, const int64_t* counter,
                            QELAXInputRowLocator locator) {
  gSource = source;
  gLocator = locator;
  // Only the pointer is kept, so the counter must outlive the registration.
  qelaxInputRowCounter = counter;
}

void qelaxClearInputRowSource(const void* source) {
  // If B has replaced A as the source, a late clear of A leaves B registered.
  if (source == nullptr || source != gSource) return;
  gSource = nullptr;
  gLocator = nullptr;
  qelaxInputRowCounter = nullptr;
}

std::string qelaxInputRowPlace(int64_t row, std::string& file) {
  if (gLocator == nullptr) {
    file = qelaxInputFileName != nullptr ? qelaxInputFileName : "";
    return "row " + std::to_string(row);
  }
  int64_t rowInFile = 0;
  int64_t offset = 0;
  gLocator(gSource, row, file, rowInFile, offset);
  return "Row " + std::to_string(rowInFile) + " at byte offset " + std::to_string(offset);
}
