// Objects of the array library that write themselves as text.
//
// The index vectors (MAT_PositiveArray.h), the array implementations
// (MAT_MDArrayImpBase.h) and the array handle (MAT_MDArray.h) print
// themselves to a text stream through this interface; their byte form goes
// through Saveable (BASE_BinaryStream.h).
#ifndef MAT_PRINTABLE_H
#define MAT_PRINTABLE_H

#include <iosfwd>

class Printable {
 public:
  virtual ~Printable() = default;
  // Writes the object as text; returns the stream.
  virtual std::ostream& print(std::ostream& out) const = 0;
};

#endif
