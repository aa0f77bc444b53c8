// qelax_netgen: writes input data sets for nuvexec (column file and binary
// data file or part files) from a text description or a seeded power-law
// caller/callee/weight network. See --help.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qelax_netgen.h"

namespace {

// Turns the command line into one call of a writer declared in qelax_netgen.h and reports the
// outcome as an exit status. The first argument selects the path: a text description is read
// whole, parsed into a spec and then written, while a network is collected flag by flag into an
// options struct and handed to one of three writers. Failures come back as a false result with an
// error text, which ends in a message on standard error and status 1. A missing or unknown mode
// gives status 2 with the usage text.
const char* const kUsage =
    "usage:\n"
    "  qelax_netgen text DESCRIPTION-FILE OUTPUT-NAME\n"
    "  qelax_netgen network OUTPUT-NAME [--rows N] [--nodes N] [--exponent X]\n"
    "                       [--seed N] [--parts N] [--categorical-callee] [--sparse]\n"
    "                       [--node-rows [--regular K]]\n"
    "  qelax_netgen --help\n"
    "\n"
    "Writes OUTPUT-NAME.info (one line per column: name, type, purpose) and the\n"
    "data: OUTPUT-NAME, or with parts OUTPUT-NAME.0, OUTPUT-NAME.1, ... Rows are\n"
    "8-byte little-endian doubles; -99999 marks a missing value.\n"
    "\n"
    "text: the description (DESCRIPTION-FILE, or - for standard input) holds one\n"
    "statement per line, '#' starting a comment; values are numbers or NA:\n"
    "  column NAME TYPE PURPOSE    a column (TYPE Numeric|Categorical,\n"
    "                              PURPOSE Explanatory|Target|LineNumber)\n"
    "  info TEXT                   a raw column-file line, written as it is\n"
    "  info-no-final-break         no line break after the last column line\n"
    "  no-info                     write no column file\n"
    "  width N                     values per dense row (default: the columns)\n"
    "  row V1 V2 ...               a dense row\n"
    "  sparse KEY TARGET C:V ...   a sparse row (scan type 8): header record\n"
    "                              (0,KEY,0,n), n entry records (0,0,C,V),\n"
    "                              target record (0,0,-1,TARGET); the -1 (not\n"
    "                              read) keeps it from looking like a header to a\n"
    "                              process whose block starts inside the row;\n"
    "                              entries of column 0 look like headers too\n"
    "  record A B C D              one raw sparse record\n"
    "  parts N1 N2 ...             rows (dense) or records (sparse) per part file\n"
    "  extra-bytes N               N garbage bytes after the data\n"
    "\n"
    "network: a power-law network of --rows links (default 1000) between\n"
    "--nodes nodes (ids 1..N, default 100): columns caller (Numeric LineNumber),\n"
    "callee (Numeric, or Categorical with --categorical-callee; Explanatory) and\n"
    "weight (Numeric Explanatory, whole call counts). Callers and callees follow\n"
    "a popularity of rank^-exponent (default 1.0); rows are sorted by caller, so\n"
    "all links of one caller are consecutive (as scan type 5 needs). --seed\n"
    "(default 1) makes the data reproducible; --parts N splits the rows evenly\n"
    "over N part files. --sparse writes one sparse row per caller instead (key\n"
    "caller, entries alternating callee (column 1) and weight (column 2), target\n"
    "the out-degree in a fourth column 'degree' (Numeric Target)). --node-rows\n"
    "writes the input of the kernel data instead: columns node (Numeric\n"
    "LineNumber), index and value (Numeric Explanatory); for every node with\n"
    "friends f1 < ... < fn (its neighbours at either end of a link) the rows\n"
    "(node, 0, n), (node, j, fj) for j = 1..n and (node, n+1, 0), nodes ascending\n"
    "(one data file, no parts). --regular K (with --node-rows) writes a random\n"
    "K-regular network of the --nodes nodes instead (every node has exactly K\n"
    "friends; --rows is not used; nodes x K must be even).\n";

// Returns the exit status as well as printing, so a caller can report and leave in one return
// statement.
int fail(const std::string& message) {
  std::cerr << "qelax_netgen: " << message << "\n";
  return 1;
}

// Accepts only a whole decimal number: "1e3" stops at the e and "" converts nothing, so both give
// false. The value is overwritten even then, so use it only after true.
bool parseInt(const char* text, int64_t& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise make a
  // good number fail the test below. 9223372036854775808, one past the largest int64_t, is refused
  // this way.
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

bool parseDouble(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Parsing finishes before the writer is called, so a description with an error leaves existing
// output untouched.
int runText(int argc, char** argv) {
  if (argc != 4) return fail("text needs DESCRIPTION-FILE and OUTPUT-NAME (see --help)");
  std::stringstream text;
  if (std::strcmp(argv[2], "-") == 0) {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[2]);
    text << in.rdbuf();
  }
  QELAXNetSpec spec;
  std::string error;
  if (!qelaxParseNetText(text.str(), spec, error)) return fail(std::string(argv[2]) + ": " + error);
  if (!qelaxWriteNetSpec(argv[3], spec, error)) return fail(error);
  return 0;
}

int runNetwork(int argc, char** argv) {
  if (argc < 3) return fail("network needs OUTPUT-NAME (see --help)");
  QELAXNetworkOptions options;
  bool sparse = false;
  bool nodeRows = false;
  // Options start after the mode and the output name. A repeated option overrides the earlier one.
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    int64_t n = 0;
    if (flag == "--sparse") {
      sparse = true;
      continue;
    }
    if (flag == "--node-rows") {
      nodeRows = true;
      continue;
    }
    if (flag == "--categorical-callee") {
      options.categoricalCallee = true;
      continue;
    }
    // Flags without a value have already continued the loop, so what is left needs a following
    // argument.
    if (i + 1 >= argc) return fail(flag + " needs a value");
    // The next argument is taken whatever it looks like, which lets --seed -5 work; --seed
    // --sparse fails as a bad number.
    const char* value = argv[++i];
    if (flag == "--exponent") {
      if (!parseDouble(value, options.exponent)) return fail("bad --exponent " + std::string(value));
      continue;
    }
    if (!parseInt(value, n)) return fail("bad " + flag + " " + value);
    if (flag == "--rows") {
      options.rows = n;
    } else if (flag == "--nodes") {
      options.nodes = n;
    } else if (flag == "--seed") {
      // A negative seed wraps modulo 2^64, -1 becoming 18446744073709551615, so different seeds
      // stay different.
      options.seed = uint64_t(n);
    } else if (flag == "--regular") {
      // Zero is refused because the checks after the loop take a value above 0 to mean that a
      // regular network was asked for. The upper bound also keeps the cast to int32_t exact.
      if (n < 1 || n > 1000000) return fail("--regular must lie in 1..1000000");
      options.regular = int32_t(n);
    } else if (flag == "--parts") {
      if (n < 0 || n > 100000) return fail("--parts must lie in 0..100000");
      options.parts = int32_t(n);
    } else {
      return fail("unknown option " + flag + " (see --help)");
    }
  }
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  // Combinations are checked only after the loop, so the order of the flags does not matter.
  if (sparse && nodeRows) return fail("--sparse and --node-rows exclude each other");
  if (options.regular > 0 && !nodeRows) return fail("--regular needs --node-rows");
  // Each link uses up one friend place at both of its ends: 100 nodes with 3 friends each have 300
  // places, hence 150 links. This replaces any --rows value and is also the count reported at the
  // end.
  if (options.regular > 0) options.rows = options.nodes * options.regular / 2;
  const bool ok = nodeRows ? qelaxWriteNodeRowNetwork(argv[2], options, error)
                  : sparse ? qelaxWriteSparseNetwork(argv[2], options, error)
                           : qelaxWriteNetwork(argv[2], options, error);
  if (!ok) return fail(error);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << "qelax_netgen: wrote " << options.rows << " links of " << options.nodes
            << " nodes to " << argv[2] << " in " << seconds << " s\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string mode = argv[1];
  // Help that was asked for goes to standard output with status 0, unlike the same text after a
  // wrong call.
  if (mode == "--help" || mode == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (mode == "text") return runText(argc, argv);
  if (mode == "network") return runNetwork(argc, argv);
  std::cerr << kUsage;
  return 2;
}
