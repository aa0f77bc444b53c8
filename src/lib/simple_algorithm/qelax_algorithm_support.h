// What the algorithm data objects share (the diffusion data, the kernel
// data and the group analysis): the lookup of their parameter keys and the
// refusal of an input whose rows have the wrong width.
#ifndef QELAX_ALGORITHM_SUPPORT_H
#define QELAX_ALGORITHM_SUPPORT_H

#include <cstdint>

#include "qelax_envdecl.h"

class QELAXXMLTag;

// --- Parameters ------------------------------------------------------------------

// The element of `key` below parameters (a long name such as "Seed"), or
// null when parameters is null or holds no such element.
QELAXXMLTag* qelaxParameterTag(QELAXXMLTag* parameters, const char* key, QELAX_ENV_DECL);

// An integer key's value: the int check (which prints its notice for a
// text that is no decimal 32-bit integer), then the decimal read. False,
// with value unchanged, when the check fails.
bool qelaxReadIntParameter(const QELAXXMLTag& tag, int32_t& value);

// --- Input ---------------------------------------------------------------------------

// Ends the run with error 2306 titled "<input>.info" when the rows do not
// have the two explanatory columns an algorithm reads: the text is
// `layout` (which names the object and the columns it needs) followed by
// " besides the line-number column; found <found>".
[[noreturn]] void qelaxRefuseInputWidth(const char* layout, int32_t found);

#endif
