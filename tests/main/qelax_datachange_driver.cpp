// nuvexec with another job's hand on its data file, for the tests that
// change the input while a run reads it (main_qelax_control_files_test):
//
//   qelax_datachange_driver MODE RANK REFILL NEW-DIR params.xml network.bin report.xml
//
// The process of rank RANK (PMI_RANK; 0 without mpiexec), just before its
// REFILL-th refill of a data block (counted from 1, over the whole run),
// changes the file that the refill reads as another job would, taking the
// new bytes from the file of the same base name in NEW-DIR: MODE "replace"
// writes them beside it and renames them over it (another file of the
// same size), "write" writes them into it (the same file, new bytes),
// "none" changes nothing. The rest is nuvexec itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qelax_binaryindataset.h"
#include "qelax_entry.h"

namespace {

std::string gMode;
int gRefill = 0;
std::string gNewDir;

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void changeFile(const std::string& file, int64_t) {
  static int refills = 0;
  if (++refills != gRefill || gMode == "none") return;
  std::ifstream in(gNewDir + "/" + baseOf(file), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (gMode == "replace") {
    const std::string other = file + ".other";
    std::ofstream(other, std::ios::binary) << bytes.str();
    ::rename(other.c_str(), file.c_str());
  } else {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out << bytes.str();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  gMode = argv[1];
  gRefill = std::atoi(argv[3]);
  gNewDir = argv[4];
  const char* rank = std::getenv("PMI_RANK");
  if (std::atoi(argv[2]) == (rank != nullptr ? std::atoi(rank) : 0)) {
    BlockReader::setRefillHook(&changeFile);
  }
  argv[4] = argv[0];
  return qelaxRunProgram(argc - 4, argv + 4);
}
