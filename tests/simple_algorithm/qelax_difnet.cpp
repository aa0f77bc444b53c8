// qelax_difnet: input networks for the diffusion analysis. The diffusion
// reads every caller's links as one block: a header row (callee 0, weight
// = number of links), the links, and a footer row (callee 0, weight 7788).
// This tool writes the seeded power-law network of the test-data writer
// (qelax_netgen.h) and frames it in such blocks, or frames an existing
// network. Used by the end-to-end tests, scripts/demo and bench/dif.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "qelax_netgen.h"

namespace {

// Dispatches on the first argument to one of two modes that end in the same two steps: copying the
// column description and framing the rows into blocks. In network mode a plain network is first
// generated into temporary files beside the target, which then serve as the input of those steps
// and are removed after success. Framing streams the rows and holds just one caller's links in
// memory, because the header needs their count before the first link is written. Helpers report
// failure through a bool and an error string, which main turns into exit code 1; wrong usage gives
// 2.
const char* const kUsage =
    "usage:\n"
    "  qelax_difnet network NAME [--rows N] [--nodes N] [--exponent X] [--seed N]\n"
    "  qelax_difnet blocks INPUT OUTPUT\n"
    "\n"
    "network: the power-law network of qelax_netgen (columns caller LineNumber,\n"
    "callee and weight Explanatory; rows sorted by caller) written to NAME and\n"
    "NAME.info, every caller's links framed as a block: (caller, 0, n), the n\n"
    "links, (caller, 0, 7788).\n"
    "blocks: frames the consecutive rows of each caller of the three-column\n"
    "network INPUT the same way into OUTPUT (the column file is copied).\n";

int fail(const std::string& message) {
  std::cerr << "qelax_difnet: " << message << "\n";
  return 1;
}

bool copyFile(const std::string& from, const std::string& to, std::string& error) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + from + ": " + std::strerror(errno);
    return false;
  }
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    error = "cannot write " + to + ": " + std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
    ok = ok && std::fwrite(buffer, 1, n, out) == n;
  }
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // The close comes first in the expression so that it runs even after an earlier failure;
  // buffered bytes may reach the disk only here, so its result counts too.
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) error = "cannot copy " + from + " to " + to;
  return ok;
}

// Frames the rows of input (three doubles each) caller by caller.
bool frameBlocks(const std::string& input, const std::string& output, std::string& error) {
  FILE* in = std::fopen(input.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + input + ": " + std::strerror(errno);
    return false;
  }
  QELAXNetFileWriter writer;
  if (!writer.open(output, error)) {
    std::fclose(in);
    return false;
  }
  std::vector<double> block;  // the current caller's links, (callee, weight) pairs
  double caller = 0.0;
  // Captures caller and block by reference, so it must run before caller moves on to the next
  // row's value. An empty block writes nothing, so an empty input yields no header or footer.
  auto flush = [&]() {
    if (block.empty()) return;
    const double header[3] = {caller, 0.0, double(block.size() / 2)};
    writer.put(header, 3);
    for (size_t i = 0; i < block.size(); i += 2) {
      const double row[3] = {caller, block[i], block[i + 1]};
      writer.put(row, 3);
    }
    const double footer[3] = {caller, 0.0, 7788.0};
    writer.put(footer, 3);
    block.clear();
  };
  // A multiple of three values, so no row is split between two reads; a remainder can only come
  // from the end of the input.
  std::vector<double> chunk(3 * 65536);
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(chunk.data(), sizeof(double), chunk.size(), in)) > 0) {
    if (n % 3 != 0) {
      error = input + " does not hold whole rows of three values";
      ok = false;
      break;
    }
    for (size_t i = 0; i < n; i += 3) {
      // Rows (1,5,0.5), (1,6,0.5), (2,5,1) become (1,0,2), the two links, (1,0,7788), then
      // (2,0,1), its link, (2,0,7788). A caller that reappears later gets a second block.
      if (!block.empty() && chunk[i] != caller) flush();
      caller = chunk[i];
      block.push_back(chunk[i + 1]);
      block.push_back(chunk[i + 2]);
    }
  }
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // No following row triggers the flush of the last caller.
  flush();
  std::string closeError;
  if (!writer.close(&closeError)) {
    // An earlier message is kept, since it names the first cause.
    if (ok) error = closeError;
    ok = false;
  }
  return ok;
}

bool parseInt(const char* text, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  // Rejects empty text, trailing characters such as "12x", and overflow, which strtoll reports
  // only through errno.
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "network") == 0 && argc >= 3) {
    QELAXNetworkOptions options;
    for (int i = 3; i < argc; i += 2) {
      if (i + 1 >= argc) return fail(std::string("missing value of ") + argv[i]);
      int64_t v = 0;
      const std::string option = argv[i];
      if (option == "--exponent") {
        char* end = nullptr;
        options.exponent = std::strtod(argv[i + 1], &end);
        if (end == argv[i + 1] || *end != '\0') return fail("bad --exponent");
        // Skips the integer parse below, which would refuse a fraction such as 2.5.
        continue;
      }
      if (!parseInt(argv[i + 1], v)) return fail("bad value of " + option);
      if (option == "--rows") {
        options.rows = v;
      } else if (option == "--nodes") {
        options.nodes = v;
      } else if (option == "--seed") {
        options.seed = uint64_t(v);
      } else {
        return fail("unknown option " + option);
      }
    }
    const std::string name = argv[2];
    const std::string links = name + ".links";
    std::string error;
    if (!qelaxWriteNetwork(links, options, error) ||
        !copyFile(links + ".info", name + ".info", error) ||
        !frameBlocks(links, name, error)) {
      return fail(error);
    }
    std::remove(links.c_str());
    std::remove((links + ".info").c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "blocks") == 0) {
    std::string error;
    // Copying the column file first means a missing one fails before the output's rows are begun.
    if (!copyFile(std::string(argv[2]) + ".info", std::string(argv[3]) + ".info", error) ||
        !frameBlocks(argv[2], argv[3], error)) {
      return fail(error);
    }
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
