// The exception of every failed allocation of the framework.
//
// Containers, holders and the string class throw it when memory cannot be
// had; the program entry's handler turns it into the ill-termination exit.
#ifndef QELAX_SUPPORT_H
#define QELAX_SUPPORT_H

#include <new>

class QELMemoryException : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

#endif
