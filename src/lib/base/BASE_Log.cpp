/*
 * Keeps one output file behind static calls: open must succeed before GetStream hands the stream
 * out, and a breach of that order ends the process through the baseFail functions.
 */
#include "BASE_Log.h"

#include "BASE_MlException.h"

namespace {
const char* const kThisFile = ".\\src\\lib\\base\\BASE_Log";
}

Log& Log::instance() {
  // Constructed at the first call, whichever static function makes it.
  static Log log;
  return log;
}

void Log::open(const std::string& fileName) {
  Log& log = instance();
  if (log.ivStream.is_open()) baseFailInternal("Log file already open", kThisFile, 54);
  log.ivStream.open(fileName, std::ios::out | std::ios::trunc);
  if (!log.ivStream.is_open()) {
    baseFailUser("Log file: '" + fileName + "' could not be opened", kThisFile, 55);
  }
}

std::ofstream& Log::GetStream() {
  Log& log = instance();
  if (!log.ivStream.is_open()) {
    baseFailInternal("called Log::GetStream when stream is not opened", kThisFile, 64);
  }
  return log.ivStream;
}
