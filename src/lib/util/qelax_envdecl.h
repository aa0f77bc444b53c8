// The environment argument that nearly every framework operation takes
// last: a reference to the caller's environment pointer. A null pointer
// stands for the current environment; the first operation that needs it
// resolves it and stores it back, so later calls with the same variable
// reuse it.
//
//   void f(int x, QELAX_ENV_DECL);      // declaration / definition
//   f(1, QELAX_ENV);                     // passing one's own variable on
//   QELAXEnv* qelaxEnv = nullptr;        // a fresh variable at a call site
#ifndef QELAX_ENVDECL_H
#define QELAX_ENVDECL_H

class QELAXEnv;

#define QELAX_ENV_DECL QELAXEnv*& qelaxEnv
#define QELAX_ENV qelaxEnv

// Text literals of the framework; the program uses narrow characters.
#define QELAXTEXT(s) s

#endif
