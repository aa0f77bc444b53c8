// Whole texts on standard output.
//
// Under mpiexec the standard outputs of all processes meet in one stream,
// cut wherever a process hands its output on. A text that must reach the
// reader in one piece (a report line with a message of several lines, a
// located error report) is therefore built completely first and given to
// the operating system in a single write, after whatever std::cout and
// stdout still hold, so the order on the stream stays the order in which
// the texts were made. Users: the report lines (qelax_report) and the
// located error reports (qelax_error); the program entry asks at its end
// whether every line reached standard output (qelaxStandardOutputError).
#ifndef QELAX_STDOUT_H
#define QELAX_STDOUT_H

#include <cstddef>
#include <string>

// Flushes std::cout and stdout, then writes the text to the standard output
// descriptor with one write call (more only when the system takes part of
// it, as after a signal). A write that fails is not retried; its error is
// kept for qelaxStandardOutputError.
void qelaxWriteWholeText(const char* text, size_t size);
inline void qelaxWriteWholeText(const std::string& text) {
  qelaxWriteWholeText(text.data(), text.size());
}

// Whether everything the process wrote to standard output so far reached
// it (whole texts, std::cout and stdout, which are flushed first): 0 when
// it did, else the system's error number of the first failure seen, at a
// whole text's write or a flush of stdout (ENOSPC for a full disk under the
// log), or EIO where only the stream's error state tells of one.
int qelaxStandardOutputError();

#endif
